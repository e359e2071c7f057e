/*
 * Checks how the Drive settings are read, how the sign-in record is parsed, saved and removed, and
 * what the status report says about both. Settings come from environment variables that the tests
 * change between calls, so a config is a snapshot that has to be read again after a change. Saving
 * and disconnecting meet in the process-wide counter state::google_connect_generation: a save
 * carries a snapshot taken earlier and is cancelled once the counter has moved on. Nothing here
 * resets that counter, so the tests compare it with a value they read themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "services/google_drive/auth_store.h"
#include "services/google_drive/config.h"
#include "services/google_drive/status.h"
#include "state/connect_generation.h"
#include "support/google_drive_env.h"
#include "support/isolated_user.h"

namespace services::google_drive {
namespace {

TEST(GoogleDriveConfig, EnvironmentValuesAreTrimmedAndBlankOnesFallBack) {
  test::IsolatedUser user;
  // Trimming has to know Unicode spaces as well: U+00A0 here and U+3000 below are multi-byte in
  // UTF-8, and an ASCII-only trim would leave them in the value.
  user.set_env("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", " \t1-abc.apps.googleusercontent.com\u00A0\n");
  user.set_env("BRIMLA_GOOGLE_PICKER_API_KEY", " \u3000 ");
  user.set_env("BRIMLA_GOOGLE_APP_ID", " 42 ");
  GoogleDriveConfig config = google_drive_config();
  EXPECT_EQ(config.client_id, "1-abc.apps.googleusercontent.com");
  EXPECT_EQ(config.picker_key, "");  // blank: the build's value, empty in test builds
  EXPECT_EQ(config.app_id, "42");
  EXPECT_TRUE(config.https_only);
  EXPECT_TRUE(google_drive_is_configured(config));

  // With the test origin unset, the endpoints are Google's public ones. The config read above does
  // not follow the change, hence the second call.
  user.set_env("BRIMLA_TEST_GOOGLE_ORIGIN", std::nullopt);
  config = google_drive_config();
  EXPECT_EQ(config.authorize_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(config.token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(config.drive_base, "https://www.googleapis.com/drive/v3");
}

TEST(GoogleDriveConfig, ConfiguredNeedsAClientIdAndADigitsOnlyAppId) {
  struct Case {
    const char* client_id;
    const char* app_id;
    bool configured;
  };
  // The check trims for itself, so a config filled by hand with " 123 " passes just as one read
  // from the environment does. After trimming, the client id must be non-empty and the app id must
  // be non-empty ASCII digits: "-1" fails on its sign, "12a" on its letter.
  for (auto c : std::initializer_list<Case>{
           {"x", "123", true},
           {"x", " 123 ", true},
           {"x", "12a", false},
           {"x", "", false},
           {"x", "-1", false},
           {"x", "\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
           {"", "123", false},
           {"  ", "123", false},
       }) {
    GoogleDriveConfig config;
    config.client_id = c.client_id;
    config.app_id = c.app_id;
    // An empty picker key does not count against being configured, as the true rows show.
    config.picker_key = "";
    EXPECT_EQ(google_drive_is_configured(config), c.configured) << c.client_id << "|" << c.app_id;
  }
}

TEST(GoogleDriveConfig, RedirectSchemeIsTheReversedDomainAndThePrefix) {
  struct Case {
    const char* client_id;
    const char* scheme;  // nothing: no scheme
    // Left out in the rows without a scheme, since the loop moves on before looking at it.
    bool registrable = false;
  };
  // The fixed ending is cut off and its reversed form put in front:
  // "1-x.apps.googleusercontent.com" leaves "1-x" and gives "com.googleusercontent.apps.1-x". The
  // ending must match in case and stand last, something must precede it, and a space, slash or
  // colon in that part gives no scheme. "a_b" does give one, but URI schemes do not allow an
  // underscore, so it is not registrable.
  for (auto c : std::initializer_list<Case>{
           {"123456789012-abc.apps.googleusercontent.com", "com.googleusercontent.apps.123456789012-abc",
            true},
           {" 1-x.apps.googleusercontent.com ", "com.googleusercontent.apps.1-x", true},
           {"a_b.apps.googleusercontent.com", "com.googleusercontent.apps.a_b", false},
           {"A.b-C.apps.googleusercontent.com", "com.googleusercontent.apps.A.b-C", true},
           {".apps.googleusercontent.com", nullptr},
           {"apps.googleusercontent.com", nullptr},
           {"1-x.apps.googleusercontent.com.evil", nullptr},
           {"1-x.apps.googleusercontent.COM", nullptr},
           {"1 x.apps.googleusercontent.com", nullptr},
           {"1/x.apps.googleusercontent.com", nullptr},
           {"1:x.apps.googleusercontent.com", nullptr},
           {"", nullptr},
       }) {
    auto scheme = google_redirect_scheme(c.client_id);
    if (c.scheme == nullptr) {
      EXPECT_FALSE(scheme) << c.client_id;
      continue;
    }
    ASSERT_TRUE(scheme) << c.client_id;
    EXPECT_EQ(*scheme, c.scheme);
    EXPECT_EQ(is_registrable_scheme(*scheme), c.registrable) << *scheme;
  }
  // One slash after the colon: the URI has a path and no host part.
  EXPECT_EQ(google_redirect_uri("com.googleusercontent.apps.1-x"),
            "com.googleusercontent.apps.1-x:/oauth2redirect");
  // The prefix alone is not enough, a client part has to follow it.
  EXPECT_FALSE(is_registrable_scheme("com.googleusercontent.apps"));
  EXPECT_FALSE(is_registrable_scheme("org.googleusercontent.apps.1"));
}

TEST(GoogleHttpClient, SpeaksToGoogleAsTheDesktopApp) {
  auto client = google_http_client(true);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->user_agent, "Brimla-Desktop/1.1.2");
  EXPECT_EQ(client->timeout, std::chrono::seconds(30));
  EXPECT_EQ(google_http_client(false).error(), "network");
}

TEST(GoogleStoredAuth, ReadsTheRecordStrictly) {
  struct Case {
    const char* text;
    bool readable;
  };
  // The four members are required, in any order, and unknown ones are ignored. expires_at must be
  // an unsigned whole number; 18446744073709551615 is the largest that fits in 64 bits. Duplicate
  // members, null in place of text, text after the object and a bare array make the record
  // unreadable as a whole.
  for (
      auto c : std::initializer_list<Case>{
          {R"({"access_token":"a","refresh_token":"r","expires_at":5,"account":"me"})", true},
          {R"({"account":"me","expires_at":18446744073709551615,"refresh_token":"","access_token":"a","x":[1]})",
           true},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5})", false},
          {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"account":""})", false},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5.5,"account":""})", false},
          {R"({"access_token":"a","refresh_token":null,"expires_at":5,"account":""})", false},
          {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5,"account":""})",
           false},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5,"account":""} trailing)", false},
          {R"(["a","r",5,"me"])", false},
          {"", false},
      }) {
    EXPECT_EQ(read_stored_auth(c.text).has_value(), c.readable) << c.text;
  }
  StoredAuth auth;
  auth.access_token = "ya29.a\"b";
  auth.refresh_token = "1//r";
  auth.expires_at = 1'700'000'000;
  auth.account = "Zoë";
  const std::string text = write_stored_auth(auth);
  // Compared as exact text, so the member order is fixed too. The quote is escaped, while "ë"
  // stays as plain UTF-8.
  EXPECT_EQ(text,
            R"({"access_token":"ya29.a\"b","refresh_token":"1//r","expires_at":1700000000,"account":"Zoë"})");
  auto back = read_stored_auth(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, auth.access_token);
  EXPECT_EQ(back->expires_at, auth.expires_at);
}

TEST(GoogleStoredAuth, SaveHonoursADisconnectBeforeOrDuringTheWrite) {
  test::MemoryGoogleStore store;
  StoredAuth auth;
  auth.access_token = "a";

  std::uint64_t snapshot = store.generation().snapshot();
  ASSERT_TRUE(save_google_drive_auth(store, snapshot, auth));
  EXPECT_TRUE(load_google_drive_auth(store));

  // Together these two lines do what a disconnect does. The snapshot is now one step behind, so
  // the save is refused and the store stays empty.
  store.remove();
  state::google_connect_generation.advance();
  EXPECT_EQ(save_google_drive_auth(store, snapshot, auth).error(), "cancelled");
  EXPECT_FALSE(store.record());

  snapshot = store.generation().snapshot();
  // Here the snapshot is still current when the save begins, and the counter moves in the middle
  // of the write. A check before writing cannot notice that; the save must look again afterwards
  // and take its own record back.
  store.during_save = [] { state::google_connect_generation.advance(); };
  EXPECT_EQ(save_google_drive_auth(store, snapshot, auth).error(), "cancelled");
  EXPECT_FALSE(store.record()) << "the item written before the disconnect was deleted again";

  // A disconnect and a new sign-in while this save is written: the new one waits for this save to
  // finish its check, so the deletion can only meet this save's own record.
  snapshot = store.generation().snapshot();
  std::future<std::expected<void, std::string>> newer;
  bool first = true;
  store.during_save = [&] {
    // The newer save runs this same hook. Without the flag it would move the counter again and
    // start yet another save.
    if (!std::exchange(first, false)) return;
    state::google_connect_generation.advance();
    StoredAuth next;
    next.access_token = "newer";
    // Needs its own thread, because the newer save blocks until the outer one, which is running
    // this hook, has finished. It takes its snapshot after the advance, so it is current. The
    // record is moved in because `next` ends with the hook.
    newer = std::async(std::launch::async, [&, n = std::move(next)] {
      return save_google_drive_auth(store, store.generation().snapshot(), n);
    });
    // A time-out is the wanted result: the newer save is still waiting.
    EXPECT_EQ(newer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the newer save was written between this save's write and its check";
  };
  EXPECT_EQ(save_google_drive_auth(store, snapshot, auth).error(), "cancelled");
  // Waits for the newer save to finish, so the load below sees the final state.
  EXPECT_TRUE(newer.get());
  auto kept = load_google_drive_auth(store);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, "newer");

  store.during_save = nullptr;
  // The store's own error text reaches the caller unchanged.
  store.save_error = "keychain write failed";
  EXPECT_EQ(save_google_drive_auth(store, store.generation().snapshot(), auth).error(),
            "keychain write failed");
}

TEST(GoogleDriveStatus, ReportsTheStoredAccountAndTheConfiguration) {
  test::IsolatedUser user;
  user.set_env("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", std::nullopt);
  user.set_env("BRIMLA_GOOGLE_APP_ID", std::nullopt);
  test::MemoryGoogleStore store;
  EXPECT_EQ(google_drive_status(store), R"({"connected":false,"configured":false,"account":""})");
  // An unreadable record counts as no sign-in, not as an error.
  store.put("not json");
  EXPECT_EQ(google_drive_status(store), R"({"connected":false,"configured":false,"account":""})");

  user.set_env("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", std::string(test::kGoogleClientId));
  user.set_env("BRIMLA_GOOGLE_APP_ID", "12a");
  // The expiry of 1 lies long in the past, yet the status still says connected: it does not judge
  // the token's age. The bad app id shows that connected and configured are reported
  // independently.
  store.put("a", "r", 1, "me@example.com");
  EXPECT_EQ(google_drive_status(store),
            R"({"connected":true,"configured":false,"account":"me@example.com"})");
  user.set_env("BRIMLA_GOOGLE_APP_ID", std::string(test::kGoogleAppId));
  EXPECT_EQ(google_drive_status(store), R"({"connected":true,"configured":true,"account":"me@example.com"})");
}

TEST(GoogleDriveDisconnect, DeletesTheSignInAndMovesTheGenerationOn) {
  test::IsolatedUser user;  // the real store, in a private folder
  GoogleAuthStore& store = google_auth_store();
  ASSERT_TRUE(store.save(R"({"access_token":"a","refresh_token":"","expires_at":1,"account":""})"));
  ASSERT_TRUE(load_google_drive_auth(store));
  // Read after the sign-in is stored and compared by difference, since earlier tests in the same
  // process may have moved the counter.
  const std::uint64_t before = state::google_connect_generation.snapshot();
  EXPECT_TRUE(google_drive_disconnect());
  EXPECT_EQ(state::google_connect_generation.snapshot(), before + 1);
  EXPECT_EQ(store.load().status, GoogleAuthStore::Status::absent);
  // Nothing stored: still a success, and the counter moves again.
  EXPECT_TRUE(google_drive_disconnect());
  EXPECT_EQ(state::google_connect_generation.snapshot(), before + 2);

  // A store that cannot be read afterwards: reported, and the counter has moved all the same.
  test::MemoryGoogleStore broken;
  broken.put("a", "r", 1);
  broken.broken = true;
  // The counter moving despite the error matters: a save still under way is cancelled even when
  // the deletion could not be confirmed.
  EXPECT_EQ(google_drive_disconnect(broken).error(), "disconnect_failed");
  EXPECT_EQ(state::google_connect_generation.snapshot(), before + 3);
}

}  // namespace
}  // namespace services::google_drive
