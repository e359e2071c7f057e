/*
 * Follows an update from the manifest to the verified installer. The manifest's version is
 * compared with the running one, a newer release becomes a record, and the record's URL and
 * signature drive the download. Parsing and version rules are tested on strings alone. The
 * exchange tests script replies on a local HTTPS server and sign installers with a key made for
 * the run, so they can break one part at a time.
 */
#include "services/update_checker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/https_server.h"
#include "support/minisign.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using services::UpdateRecord;

std::string base64_of(std::string_view text) {
  return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The Linux entry holds dummy values, so a reader that took the wrong platform would fail the
// check of the download address. Doubled braces stand for single ones in the format string.
std::string manifest(std::string_view version,
                     std::string_view url = "https://127.0.0.1/win/stable/setup.exe",
                     std::string_view signature = "c2ln") {
  return fmt::format(
      R"({{"version":"{}","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","platforms":)"
      R"({{"linux-x86_64":{{"url":"x","signature":"y"}},"windows-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
      version, url, signature);
}

TEST(UpdateManifest, OffersOnlyNewerReleases) {
  struct Case {
    std::string body;
    std::optional<std::string> offered;  // nothing: "none"
  };
  // The order is that of semantic versions against 1.1.2. A beta of 1.2.0 is newer because its
  // numbers are higher, while a release candidate of 1.1.2 itself is older than the final 1.1.2.
  // Build data after "+" does not count, so "1.1.2+build.9" is equal and not offered.
  for (const Case& c : std::initializer_list<Case>{
           {manifest("1.1.3"), "1.1.3"},
           {manifest("2.0.0"), "2.0.0"},
           {manifest("1.2.0-beta.1"), "1.2.0-beta.1"},
           {manifest("1.1.2"), std::nullopt},
           {manifest("1.1.2+build.9"), std::nullopt},
           {manifest("1.1.2-rc.1"), std::nullopt},
           {manifest("1.0.9"), std::nullopt},
           {manifest("0.99.99"), std::nullopt},
           // A release that is not newer needs no installer entry.
           {R"({"version":"1.1.2","platforms":{}})", std::nullopt},
       }) {
    auto read = services::read_update_manifest(c.body, "1.1.2");
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error();
    // The outer result says whether the manifest could be read and the inner one whether it offers
    // anything. Both are asserted, because the record is reached through two dereferences below.
    ASSERT_EQ(read->has_value(), c.offered.has_value()) << c.body;
    if (!c.offered) continue;
    const UpdateRecord& record = **read;
    EXPECT_EQ(record.version, *c.offered);
    EXPECT_EQ(record.current_version, "1.1.2");
    EXPECT_EQ(record.download_url, "https://127.0.0.1/win/stable/setup.exe");
    EXPECT_EQ(record.signature, "c2ln");
    // The record keeps the whole parsed manifest, including the entries for other platforms.
    EXPECT_EQ(record.manifest, base::parse_json(c.body).value());
  }
}

TEST(UpdateManifest, RefusesWhatIsNoManifest) {
  // These bodies must give an error and not the quiet "nothing newer". Most name version 2.0.0,
  // which is newer than 1.1.2, so the missing or malformed Windows entry is actually looked at.
  // "v2.0.0" and "2.0" are refused because a manifest version needs three numbers and no prefix.
  for (const std::string& body : {
           std::string(),
           std::string("not json"),
           std::string("[\"2.0.0\",null,null,{},null]"),
           std::string(R"({"platforms":{}})"),
           std::string(R"({"version":2,"platforms":{}})"),
           std::string(R"({"version":"v2.0.0","platforms":{}})"),
           std::string(R"({"version":"2.0","platforms":{}})"),
           std::string(R"({"version":"1.0.0","version":"2.0.0","platforms":{}})"),
           std::string(R"({"version":"2.0.0"})"),
           std::string(R"({"version":"2.0.0","platforms":[]})"),
           std::string(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"x","signature":"y"}}})"),
           std::string(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"signature":"y"}}})"),
           std::string(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"x"}}})"),
           std::string(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":null,"signature":"y"}}})"),
           std::string(R"({"version":"2.0.0","platforms":{"windows-x86_64":["x","y"]}})"),
       }) {
    EXPECT_FALSE(services::read_update_manifest(body, "1.1.2").has_value()) << body;
  }
}

TEST(TrustedComment, NamesTheSignedVersion) {
  struct Case {
    const char* comment;
    const char* version;
    bool allowed;
  };
  // The comment is split at tabs, and only a field that starts with "version:" is compared;
  // without one, the comment allows any version. Leading lower-case v's are stripped, so "vv1.2.0"
  // matches, but a capital V is not. Build data is ignored and a pre-release tag is not. Text that
  // is no version has to match exactly, as "nightly" does, and an empty value is refused.
  for (const Case& c : std::initializer_list<Case>{
           {"timestamp:1700000000\tfile:Brimla-setup.exe", "1.2.0", true},
           {"", "1.2.0", true},
           {"timestamp:1700000000\tversion:1.2.0", "1.2.0", true},
           {"version:v1.2.0", "1.2.0", true},
           {"version:vv1.2.0\tfile:x", "1.2.0", true},
           {"version:1.2.0+build.5", "1.2.0", true},
           {"version:1.2.1", "1.2.0", false},
           {"version:1.2.0-rc.1", "1.2.0", false},
           {"version:", "1.2.0", false},
           {"version:V1.2.0", "1.2.0", false},
           {"version:nightly", "nightly", true},
           {"version:nightly", "nightly-2", false},
           {"file:version:1.2.1", "1.2.0", true},  // not a field of its own
           {"version:1.2.0 ", "1.2.0", false},
       }) {
    EXPECT_EQ(services::trusted_comment_allows(c.comment, c.version), c.allowed)
        << c.comment << " / " << c.version;
  }
}

TEST(SystemVersionFile, ProductVersionIsTheStringAfterItsKey) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The value is the next complete string element after the key, so an integer in between is
  // skipped and a name before the key is ignored. White space inside the element is kept, and a
  // missing end tag gives nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"<dict><key>ProductName</key><string>X</string><key>ProductVersion</key><string>14.2.1</string>"
            "</dict>",
            "14.2.1"},
           {"<key>ProductVersion</key>\n\t<string> 13.0 </string>", " 13.0 "},
           {"<key>ProductVersion</key><integer>1</integer><string>12</string>", "12"},
           {"<key>ProductVersion</key><string>14", std::nullopt},
           {"<key>ProductName</key><string>14.2</string>", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(services::plist_product_version(c.text), c.expected) << c.text;
  }
}

// The signing key is made once and shared by the tests through static pointers. Each test gets its
// own server, so scripted replies and recorded requests do not carry over.
class UpdateCheckerExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the key is made inside it; the teardown goes the other way
    // round.
    folder_ = new test::TempDir;
    key_ = new test::MinisignKey(test::make_minisign_key(folder_->path()));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete folder_;
  }

  // Builds a checker for version 1.1.2 that points at the test's own server. value() throws if the
  // settings are refused, which fails the test at once.
  services::UpdateChecker checker(std::string_view path = "/win/stable/latest.json") {
    return services::make_update_checker(server_.url(path), key_->public_key_setting(), "1.1.2").value();
  }

  // Signs the bytes it is given, so a record matches its installer unless the test changes the
  // reply or the signature afterwards. The manifest is left as an empty object.
  UpdateRecord record(std::string_view installer, const std::optional<std::string>& comment = std::nullopt) {
    return UpdateRecord{.version = "2.0.0",
                        .current_version = "1.1.2",
                        .download_url = server_.url("/win/stable/setup.exe"),
                        .signature = base64_of(test::minisign_sign(*key_, installer, false, comment)),
                        .manifest = base::Json::object()};
  }

  static test::TempDir* folder_;
  static test::MinisignKey* key_;
  test::HttpsServer server_;
  // Declared after server_ because its initializer asks the server for the file, and members are
  // initialised in the order of their declaration.
  test::ScopedEnv ca_{"BRIMLA_TEST_CA_FILE", server_.ca_file().string()};
};

test::TempDir* UpdateCheckerExchange::folder_ = nullptr;
test::MinisignKey* UpdateCheckerExchange::key_ = nullptr;

TEST_F(UpdateCheckerExchange, ManifestStatusesDecideBetweenNoneAndError) {
  struct Case {
    test::Reply reply;
    const char* outcome;  // "offered", "none" or "error"
  };
  test::Reply dropped;
  dropped.drop = true;
  // The replies with 404 and 500 carry a good manifest for a newer release, so the status alone
  // must turn them into errors. A 204 has an empty body, which would not read as a manifest, so it
  // has to be recognised as "none" before parsing.
  for (const Case& c : std::initializer_list<Case>{
           {test::Reply::json(manifest("2.0.0")), "offered"},
           {test::Reply::json(manifest("1.1.2")), "none"},
           {test::Reply::text("", 204), "none"},
           {test::Reply::json(manifest("2.0.0"), 404), "error"},
           {test::Reply::json(manifest("2.0.0"), 500), "error"},
           {test::Reply::redirect("/elsewhere"), "error"},  // its target is unscripted: 404
           {test::Reply::json("{\"version\":"), "error"},
           {dropped, "error"},
       }) {
    server_.on("/win/stable/latest.json", c.reply);
    auto checked = test::run_task(services::check_for_update(checker()));
    const char* outcome = !checked ? "error" : checked->has_value() ? "offered" : "none";
    EXPECT_STREQ(outcome, c.outcome) << c.reply.status << " " << c.reply.body;
  }
  // The server has recorded the requests of all the cases above; the headers are checked on the
  // first one.
  auto requests = server_.requests("/win/stable/latest.json");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  ASSERT_NE(requests[0].header("accept"), nullptr);
  EXPECT_EQ(*requests[0].header("accept"), "application/json");
  ASSERT_NE(requests[0].header("user-agent"), nullptr);
  EXPECT_EQ(*requests[0].header("user-agent"), "Brimla-Mac/1.1.2");
}

TEST_F(UpdateCheckerExchange, DownloadsAndVerifiesTheInstaller) {
  const std::string installer = "MZ the installer";
  server_.on("/win/stable/setup.exe", test::Reply::text(installer));
  // The signed comment names v2.0.0 and the record 2.0.0, which count as the same version.
  auto downloaded = test::run_task(services::download_update(checker(), record(installer, "version:v2.0.0")));
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), installer);
  auto requests = server_.requests("/win/stable/setup.exe");
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_NE(requests[0].header("accept"), nullptr);
  EXPECT_EQ(*requests[0].header("accept"), "application/octet-stream");

  struct Case {
    const char* what;
    test::Reply reply;
    UpdateRecord record;
  };
  test::Reply cut = test::Reply::text(installer);
  // The installer has 16 bytes, so the transfer ends early.
  cut.cut_after = 3;
  UpdateRecord unreadable_signature = record(installer);
  unreadable_signature.signature = "not base64!";
  // Each row breaks one link of the chain. One added space no longer fits the signature. The
  // second row has a good signature over the right bytes, but its comment names 2.0.1 while the
  // record says 2.0.0. The 404 sends the right bytes, so the status has to be checked before the
  // signature could accept them.
  for (const Case& c : std::vector<Case>{
           {"tampered bytes", test::Reply::text(installer + " "), record(installer)},
           {"signed for another version", test::Reply::text(installer), record(installer, "version:2.0.1")},
           {"signature not Base64", test::Reply::text(installer), unreadable_signature},
           {"status 404", test::Reply::text(installer, 404), record(installer)},
           {"status 302 without a target", test::Reply::redirect("/gone"), record(installer)},
           {"cut transfer", cut, record(installer)},
       }) {
    server_.on("/win/stable/setup.exe", c.reply);
    EXPECT_FALSE(test::run_task(services::download_update(checker(), c.record)).has_value()) << c.what;
  }
}

TEST(UpdateChecker, NeedsAnHttpsEndpointAPublicKeyAndASemanticVersion) {
  test::TempDir folder;
  const test::MinisignKey key = test::make_minisign_key(folder.path());
  const std::string endpoint = "https://download.brimla.test/win/stable/latest.json";
  // Shows that the three settings are good together, so each refusal below comes from the one
  // argument that was changed. The .test domain is reserved for testing, so success cannot depend
  // on reaching a server.
  EXPECT_TRUE(services::make_update_checker(endpoint, key.public_key_setting(), "1.1.2").has_value());
  EXPECT_FALSE(services::make_update_checker("http://download.brimla.test/win/stable/latest.json",
                                             key.public_key_setting(), "1.1.2"));
  EXPECT_FALSE(services::make_update_checker("not a url", key.public_key_setting(), "1.1.2"));
  EXPECT_FALSE(services::make_update_checker(endpoint, "", "1.1.2"));
  EXPECT_FALSE(services::make_update_checker(endpoint, key.public_key_file, "1.1.2"));  // not Base64
  // This is valid Base64, but the decoded text has only the comment line and no key after it.
  EXPECT_FALSE(services::make_update_checker(endpoint, base64_of("untrusted comment: x\n"), "1.1.2"));
  EXPECT_FALSE(services::make_update_checker(endpoint, key.public_key_setting(), "1.1"));
}

}  // namespace
