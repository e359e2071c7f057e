/*
 * Runs Drive downloads against a local HTTPS server that plays Google and compares the JSON record
 * or error code that comes back. A fetch checks the id, takes the token from the store, asks for
 * the metadata and then, unless the metadata already rules the file out, for the content or a Word
 * export. The fixture holds the store and the server, and the server's record of requests shows
 * how far a fetch got.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/time.h"
#include "services/google_drive/download.h"
#include "support/google_drive_env.h"
#include "support/run_task.h"

namespace services::google_drive {
namespace {

using test::Reply;

constexpr std::string_view kWord = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class GoogleDownload : public testing::Test, protected test::GoogleDriveEnv {
 protected:
  // The expiry lies an hour ahead, so the stored token is still valid and goes out as it is; the
  // tests expect "Bearer tok".
  GoogleDownload() { store.put("tok", "refresh", base::unix_now() + 3600); }

  std::expected<std::string, std::string> fetch(std::string id) {
    return test::run_task(google_drive_fetch_file(std::move(id), store));
  }

  // The metadata and content answers of one file.
  void serve(std::string id, Reply meta, Reply content) {
    // Metadata and content share one path and differ in the query, so the handler decides by how
    // the target ends. The replies are captured by value because the handler runs after this
    // method has returned.
    google.on("/drive/v3/files/" + id, [meta, content](const test::Request& request) {
      return request.target.ends_with("?alt=media") ? content : meta;
    });
  }
};

// The extension is added unless the name already ends in it, whatever its case, and the name's own
// spelling is kept.
TEST(GoogleDocsExport, NamesTheFileAsAWordDocument) {
  EXPECT_EQ(exported_docx_name("Plan"), "Plan.docx");
  EXPECT_EQ(exported_docx_name("Plan.DOCX"), "Plan.DOCX");
  EXPECT_EQ(exported_docx_name(".docx"), ".docx");
  EXPECT_EQ(exported_docx_name(""), ".docx");
}

TEST(GoogleDriveMeta, ReadsTheMetadataReply) {
  auto meta = read_drive_file_meta(R"({"kind":"drive#file","name":"a.pdf","size":"12","modifiedTime":null})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "");
  EXPECT_EQ(meta->size, "12");
  EXPECT_FALSE(meta->modified_time);
  // A missing id or a null modifiedTime is accepted, but a null id is not. The size has to arrive
  // as text, so the number 12 is refused.
  for (const char* bad : {R"({"name":"a","name":"b"})", R"({"size":12})", R"({"id":null})", "[]", "x",
                          R"(["i","a.pdf","application/pdf","12","2024-01-01T00:00:00Z"])"}) {
    EXPECT_FALSE(read_drive_file_meta(bad)) << bad;
  }
}

TEST_F(GoogleDownload, GoogleDocsAreExportedAsWordFiles) {
  for (auto [name, expected] : {std::pair{"Plan", "Plan.docx"}, std::pair{"Plan.DOCX", "Plan.DOCX"}}) {
    // The second pass registers the same path again, and its answer takes the place of the first.
    google.on("/drive/v3/files/doc1",
              Reply::json(fmt::format(
                  R"({{"id":"doc1","name":"{}","mimeType":"application/vnd.google-apps.document",)"
                  R"("modifiedTime":"2024-05-06T07:08:09Z"}})",
                  name)));
    google.on("/drive/v3/files/doc1/export", Reply::text("PK\x03\x04"));
    auto record = fetch("doc1");
    ASSERT_TRUE(record) << record.error();
    // The metadata states no size, so 4 is the length of the exported bytes: P, K, 3 and 4, which
    // are "UEsDBA==" in Base64.
    EXPECT_EQ(*record, fmt::format(R"({{"id":"doc1","name":"{}","mime":"{}","size":4,)"
                                   R"("modifiedAt":"2024-05-06T07:08:09Z","dataBase64":"UEsDBA=="}})",
                                   expected, kWord));
  }
  auto exports = google.requests("/drive/v3/files/doc1/export");
  ASSERT_FALSE(exports.empty());
  // The slash in the type has to travel as %2F inside the query value.
  EXPECT_EQ(exports[0].target,
            fmt::format("/drive/v3/files/doc1/export?mimeType={}",
                        "application%2Fvnd.openxmlformats-officedocument.wordprocessingml.document"));
  auto meta = google.requests("/drive/v3/files/doc1");
  EXPECT_EQ(meta[0].target, "/drive/v3/files/doc1?fields=id,name,mimeType,size,modifiedTime");
  EXPECT_EQ(*meta[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(*exports[0].header("authorization"), "Bearer tok");
}

TEST_F(GoogleDownload, AFileWithoutIdOrTimeTakesTheAskedIdAndAnEmptyTime) {
  // The stated type outweighs the name: this .heic name passes as image/jpeg, while a.heic stated
  // as image/heic is refused in the cases below.
  serve("abc", Reply::json(R"({"name":"photo.heic","mimeType":"image/jpeg"})"), Reply::text("jpeg"));
  EXPECT_EQ(
      fetch("abc").value_or("?"),
      R"({"id":"abc","name":"photo.heic","mime":"image/jpeg","size":4,"modifiedAt":"","dataBase64":"anBlZw=="})");
}

TEST_F(GoogleDownload, LimitsAndFailures) {
  // An empty size leaves the member out, as for a file whose size is not stated.
  auto meta = [](std::string_view name, std::string_view mime, std::string_view size = "") {
    std::string size_member = size.empty() ? "" : fmt::format(R"(,"size":"{}")", size);
    return Reply::json(fmt::format(R"({{"id":"f","name":"{}","mimeType":"{}"{}}})", name, mime, size_member));
  };
  // One byte over the image limit and sent without a length, so the excess can be noticed only by
  // counting what arrives.
  Reply unstated_length = Reply::text(std::string(3'500'001, 'j'));
  unstated_length.no_length = true;
  Reply cut = Reply::text(std::string(1000, 'x'));
  cut.cut_after = 10;
  struct Case {
    const char* name;
    Reply meta;
    Reply content;
    const char* error;  // nullptr: a record
    // False where the metadata alone settles the outcome, so that a second request would be a
    // mistake.
    bool content_asked = true;
  };
  // The general limit is 104857600 bytes, 100 times 1024 times 1024: a stated size of that passes,
  // one more is refused before the content is asked for. Images have a lower limit of 3500000. In
  // "download_failed:1-500" the first number is the step, 1 for metadata and 2 for content, and
  // the second the HTTP status. A 404 therefore means "missing" at step 1 but
  // "download_failed:2-404" at step 2, while a 401 is "expired" at both.
  for (const auto& c : std::vector<Case>{
           {"stated size over the limit", meta("a.pdf", "", "104857601"), Reply::text("x"), "too_large",
            false},
           {"stated size at the limit", meta("a.pdf", "", "+104857600"), Reply::text("x"), nullptr},
           {"size that is no number", meta("a.pdf", "", "lots"), Reply::text("x"), nullptr},
           {"image bytes over the limit, no length", meta("a.jpg", ""), unstated_length, "too_large"},
           {"image length over the limit", meta("a.png", ""), Reply::text(std::string(3'500'001, 'p')),
            "too_large"},
           {"image at the limit", meta("a.webp", ""), Reply::text(std::string(3'500'000, 'w')), nullptr},
           {"unsupported", meta("a.heic", "image/heic"), Reply::text("x"), "unsupported", false},
           {"empty", meta("a.txt", ""), Reply::text(""), "download_failed"},
           {"metadata unreadable", Reply::text("<html>"), Reply::text("x"), "download_failed", false},
           {"metadata 401", Reply::json("{}", 401), Reply::text("x"), "expired", false},
           {"metadata 403", Reply::json("{}", 403), Reply::text("x"), "missing", false},
           {"metadata 404", Reply::json("{}", 404), Reply::text("x"), "missing", false},
           {"metadata 500", Reply::json("{}", 500), Reply::text("x"), "download_failed:1-500", false},
           {"content 401", meta("a.txt", ""), Reply::text("", 401), "expired"},
           {"content 404", meta("a.txt", ""), Reply::text("", 404), "download_failed:2-404"},
           {"content cut", meta("a.txt", ""), cut, "network"},
       }) {
    google.stop();  // a fresh server per case keeps the request record its own
    test::HttpsServer server;
    // The address and the certificate file belong together: the new server is reached over HTTPS,
    // and its certificate has to be accepted.
    user.set_env("BRIMLA_TEST_GOOGLE_ORIGIN", server.origin());
    user.set_env("BRIMLA_TEST_CA_FILE", server.ca_file().string());
    server.on("/drive/v3/files/f", [&](const test::Request& request) {
      return request.target.ends_with("?alt=media") ? c.content : c.meta;
    });
    auto record = fetch("f");
    if (c.error) {
      // Calling error() on an expected that holds a value is undefined, hence the test first.
      // Below, the streamed message is evaluated only when the check fails.
      EXPECT_EQ(record ? "a record" : record.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(record) << c.name << ": " << record.error();
    }
    EXPECT_EQ(server.requests().size(), c.content_asked ? 2u : 1u) << c.name;
  }
}

TEST_F(GoogleDownload, TheIdIsCheckedBeforeAnyRequest) {
  for (const std::string& id :
       {std::string(""), std::string("a/b"), std::string("a?b"), std::string(257, 'a')}) {
    EXPECT_EQ(fetch(id).error(), "invalid_file_id") << id;
  }
  // None of the refused ids reached the server, though a valid sign-in was stored. After the
  // removal, a well-formed id gets as far as the missing sign-in.
  EXPECT_TRUE(google.requests().empty());
  store.remove();
  EXPECT_EQ(fetch("ok").error(), "not_connected");
}

}  // namespace
}  // namespace services::google_drive
