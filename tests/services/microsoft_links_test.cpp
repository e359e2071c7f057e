/*
 * Covers saved links, each made of an account id, a drive id and an item id, through two
 * operations: one reports the link's state as JSON, the other downloads the file. Both check the
 * account first, then the ids, then obtain a token, and only then ask the server for the item. A
 * failure at any of these steps becomes a state name, which the download returns as an error. The
 * tests rely on that order by breaking two steps at once and looking at which one answers.
 */
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "services/microsoft/download.h"
#include "services/microsoft/saved_links.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"

namespace services {
namespace {

using test::Reply;

constexpr std::string_view kDrive = "b!Drive_1";
constexpr std::string_view kItem = "01ITEM";

// Doubled braces are how fmt writes a literal brace. The values go in unescaped, so names in these
// tests must not need JSON escaping. States that tell nothing about the file keep an empty name
// and time.
std::string check(std::string_view state, std::string_view name = "", std::string_view modified = "") {
  return fmt::format(R"({{"state":"{}","name":"{}","modifiedAt":"{}"}})", state, name, modified);
}

// No value means the link may be used; otherwise the result is the state to report. A blank link
// account is refused before the store matters, then a missing sign-in, then a sign-in with a blank
// account id. What is left is an exact comparison: case, a leading space and the longer "User-12"
// all count as another account.
TEST(CheckLinkAccount, BelongsOnlyToTheConnectedAccount) {
  test::FakeMicrosoftAuthStore store;
  EXPECT_EQ(check_link_account(store, " \t"), "other_account") << "even with nobody connected";
  EXPECT_EQ(check_link_account(store, "user-1"), "not_connected");
  store.put_fresh("at", "User-1");
  EXPECT_EQ(check_link_account(store, "User-1"), std::nullopt);
  EXPECT_EQ(check_link_account(store, "user-1"), "other_account");
  EXPECT_EQ(check_link_account(store, " User-1"), "other_account");
  EXPECT_EQ(check_link_account(store, "User-12"), "other_account");
  // A sign-in whose account id is blank cannot be matched to a link, so the user has to reconnect.
  // A blank link account still takes precedence, as the second check shows.
  store.put_fresh("at", "  ");
  EXPECT_EQ(check_link_account(store, "User-1"), "reconnect");
  EXPECT_EQ(check_link_account(store, ""), "other_account");
}

// The defaults form a link that passes the account and id checks, so a test changes just the part
// it is about.
class LinkTest : public testing::Test {
 protected:
  LinkTest() { store.put_fresh("at", "user-1"); }

  // There is no outcome() here because the check reports its failures inside the JSON, as a state,
  // and not as an error.
  std::string check_link(std::string account = "user-1", std::string drive = std::string(kDrive),
                         std::string item = std::string(kItem)) {
    return test::run_task(microsoft_check_link(store, std::move(account), std::move(drive), std::move(item)));
  }
  // A download can fail, so its result is flattened to "ok " or "error " text.
  std::string download_link(std::string account = "user-1", std::string drive = std::string(kDrive),
                            std::string item = std::string(kItem)) {
    return test::outcome(test::run_task(
        microsoft_download_link(store, std::move(account), std::move(drive), std::move(item))));
  }

  static std::string item_path() {
    return test::MicrosoftServer::graph(fmt::format("/drives/{}/items/{}", kDrive, kItem));
  }

  test::MicrosoftServer server;
  test::FakeMicrosoftAuthStore store;
};

// Statuses map to states: 403 and 404 mean missing, 401 not_connected and 500 offline. A
// successful reply can also mean missing, when the item is deleted, a folder, unreadable or now on
// another drive. The too_large and unsupported states still carry the name, and the time if there
// is one, since the item itself was found.
TEST_F(LinkTest, TellsTheStateOfTheLinkedFile) {
  struct Case {
    const char* name;
    Reply item;
    std::string state;
  };
  // Spliced into the "ready" item so that its parent drive equals the link's. A missing parent or
  // an empty driveId is not compared, and both of those cases stay usable.
  const std::string same_drive = fmt::format(R"("parentReference":{{"driveId":"{}"}})", kDrive);
  for (const auto& c : std::initializer_list<Case>{
           {"ready",
            Reply::json(R"({"name":"a.pdf","size":10,"lastModifiedDateTime":"2024-05-01T10:00:00Z",)" +
                        same_drive + "}"),
            check("ready", "a.pdf", "2024-05-01T10:00:00Z")},
           {"no size, no parent", Reply::json(R"({"name":"a.docx"})"), check("ready", "a.docx")},
           {"too large", Reply::json(R"({"name":"p.png","size":3500001,"lastModifiedDateTime":"t"})"),
            check("too_large", "p.png", "t")},
           {"unsupported", Reply::json(R"({"name":"clip.mp4","file":{"mimeType":"video/mp4"}})"),
            check("unsupported", "clip.mp4")},
           {"deleted", Reply::json(R"({"name":"a.pdf","deleted":{"state":"deleted"}})"), check("missing")},
           {"folder", Reply::json(R"({"name":"a.pdf","folder":{}})"), check("missing")},
           {"moved to another drive",
            Reply::json(R"({"name":"a.pdf","parentReference":{"driveId":"b!Other"}})"), check("missing")},
           {"parent without a drive", Reply::json(R"({"name":"a.pdf","parentReference":{"driveId":""}})"),
            check("ready", "a.pdf")},
           {"unreadable", Reply::json(R"({"name":null})"), check("missing")},
           {"gone", Reply::json("{}", 404), check("missing")},
           {"forbidden", Reply::json("{}", 403), check("missing")},
           {"token refused", Reply::json("{}", 401), check("not_connected")},
           {"server error", Reply::json("{}", 500), check("offline")},
       }) {
    // Scripting the same path again replaces the reply of the case before.
    server.http().on(item_path(), c.item);
    EXPECT_EQ(check_link(), c.state) << c.name;
  }
  // The log holds the requests of all cases, so the first entry belongs to "ready".
  auto sent = server.http().requests(item_path());
  ASSERT_FALSE(sent.empty());
  // Compared with a plain download, the query also asks for "deleted" and "parentReference", which
  // the deleted and moved cases depend on.
  EXPECT_EQ(sent[0].target,
            "/v1.0" + fmt::format("/drives/{}/items/{}", kDrive, kItem) +
                "?$select=id,name,size,folder,file,lastModifiedDateTime,deleted,parentReference");
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer at");
}

// Runs both operations on the same bad link and expects the same state from them. A drive id of
// 257 characters is one over the limit of 256. An item id may not contain "~", since that
// character separates drive from item in combined ids.
TEST_F(LinkTest, AccountAndIdsAreCheckedWithoutARequest) {
  struct Case {
    std::string account;
    std::string drive;
    std::string item;
    std::string state;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"  ", std::string(kDrive), std::string(kItem), "other_account"},
           {"User-1", std::string(kDrive), std::string(kItem), "other_account"},
           {"user-1", std::string(257, 'd'), std::string(kItem), "missing"},
           {"user-1", std::string(kDrive), "", "missing"},
           {"user-1", std::string(kDrive), "a~b", "missing"},
           {"user-1", "b!x y", std::string(kItem), "missing"},
       }) {
    EXPECT_EQ(check_link(c.account, c.drive, c.item), check(c.state))
        << c.account << " " << c.drive << " " << c.item;
    EXPECT_EQ(download_link(c.account, c.drive, c.item), "error " + c.state);
  }
  // Checked after the loop, so it covers all the cases for both operations.
  EXPECT_TRUE(server.http().requests().empty());

  // The link is unchanged; a blank account id in the sign-in alone turns the answer into
  // "reconnect".
  store.put_fresh("at", "");
  EXPECT_EQ(check_link(), check("reconnect"));
  EXPECT_EQ(download_link(), "error reconnect");
  store.remove();
  // Empty ids would give "missing" if they were looked at first, so this pins the account check
  // ahead of the id check.
  EXPECT_EQ(check_link("user-1", "", ""), check("not_connected"));
  EXPECT_EQ(download_link("user-1", "", ""), "error not_connected");
}

TEST_F(LinkTest, TokenFailuresBecomeLinkStates) {
  // A stale token whose refresh fails: the token service decides the state.
  services::StoredAuth stale;
  stale.access_token = "old";
  stale.refresh_token = "r";
  // An expiry of 0 lies in the past and forces a refresh. The account id still matches, so the
  // flow gets through the account check to the token step.
  stale.expires_at = 0;
  stale.account_id = "user-1";
  for (auto [status, state] : {std::pair{500, "offline"}, std::pair{401, "not_connected"}}) {
    // Stored again on every pass, so a case does not depend on what the previous refresh left in
    // the store.
    store.put(stale);
    server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json("{}", status));
    EXPECT_EQ(check_link(), check(state)) << status;
  }
  // The download reports the same states as errors: a failing token service means offline, a
  // rejected refresh means not_connected.
  store.put(stale);
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json("{}", 500));
  EXPECT_EQ(download_link(), "error offline");
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json("{}", 400));
  EXPECT_EQ(download_link(), "error not_connected");
}

// At either step 403 and 404 become "missing". A 401 becomes not_connected for the metadata but
// stays download_failed:2-401 for the content. Other statuses keep the plain download's code, as
// 1-410 shows.
TEST_F(LinkTest, DownloadsTheLinkedFileAndMapsItsErrors) {
  const std::string content =
      test::MicrosoftServer::graph(fmt::format("/drives/{}/items/{}/content", kDrive, kItem));
  server.http().on(item_path(), Reply::json(R"({"name":"a.txt","deleted":{}})"));
  server.http().on(content, Reply::text("text"));
  // The download does not look at "deleted".
  EXPECT_EQ(download_link(), "ok " + write_downloaded_file({"a.txt", "text/plain", "text", ""}));

  struct Case {
    Reply item;
    Reply content;
    std::string answer;
  };
  for (const auto& c : std::initializer_list<Case>{
           {Reply::json("{}", 404), Reply::text("x"), "error missing"},
           {Reply::json("{}", 403), Reply::text("x"), "error missing"},
           {Reply::json("{}", 401), Reply::text("x"), "error not_connected"},
           {Reply::json("{}", 410), Reply::text("x"), "error download_failed:1-410"},
           {Reply::json(R"({"name":"a.txt"})"), Reply::text("x", 404), "error missing"},
           {Reply::json(R"({"name":"a.txt"})"), Reply::text("x", 403), "error missing"},
           {Reply::json(R"({"name":"a.txt"})"), Reply::text("x", 401), "error download_failed:2-401"},
           {Reply::json(R"({"name":"a.png","size":3500001})"), Reply::text("x"), "error too_large"},
           {Reply::json(R"({"name":"a.gif"})"), Reply::text("x"), "error unsupported"},
       }) {
    // Both replies are set on every pass. Where the metadata already decides the answer, the
    // content reply is just a filler and its body must not appear.
    server.http().on(item_path(), c.item);
    server.http().on(content, c.content);
    EXPECT_EQ(download_link(), c.answer);
  }
}

}  // namespace
}  // namespace services
