#include <string>

#include <gtest/gtest.h>

#include "services/microsoft/auth_store.h"
#include "shell/commands.h"
#include "state/connect_generation.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/isolated_user.h"
#include "vault/keychain.h"

namespace {

// Returns the outcomes as a vector, so a comparison with `resolved` or `rejected` checks how many
// answers came as well as their content.
std::vector<shell::CommandOutcome> call(host::App& app, const char* name, const char* args) {
  test::TestCall call(name, args);
  EXPECT_TRUE(shell::invoke_handler(app, call.call)) << name;
  return call.answers->wait();
}

TEST(MicrosoftCommands, StatusAndDisconnectWorkOnTheStoredItem) {
  test::IsolatedUser user;
  test::FakeApp app;
  EXPECT_EQ(call(app, "microsoft_status", "{}"),
            test::resolved(R"({"connected":false,"account":"","accountId":""})"));

  services::StoredAuth auth;
  auth.access_token = "at";
  auth.expires_at = 1;
  auth.account = "a@b.test";
  auth.account_id = "id-1";
  ASSERT_TRUE(vault::keychain_set(vault::kMicrosoftAuthItem, services::write_stored_auth(auth)));
  EXPECT_EQ(call(app, "microsoft_status", "{}"),
            test::resolved(R"({"connected":true,"account":"a@b.test","accountId":"id-1"})"));

  const auto before = state::microsoft_connect_generation.snapshot();
  EXPECT_EQ(call(app, "microsoft_disconnect", "{}"), test::resolved("null"));
  EXPECT_EQ(state::microsoft_connect_generation.snapshot(), before + 1);
  EXPECT_EQ(vault::keychain_exists(vault::kMicrosoftAuthItem), vault::KeychainPresence::absent);
  EXPECT_EQ(call(app, "microsoft_disconnect", "{}"), test::resolved("null"));
}

TEST(MicrosoftCommands, ReadTheirArgumentsBeforeAnythingElse) {
  test::IsolatedUser user;
  test::FakeApp app;
  // With nothing stored, a sign-in check made first would answer `not_connected` instead of this
  // argument error.
  EXPECT_EQ(call(app, "microsoft_list", R"({"folderId":5})"),
            test::rejected("invalid args `folderId` for command `microsoft_list`: invalid type: integer `5`, "
                           "expected a string"));
  EXPECT_EQ(
      call(app, "microsoft_download", "{}"),
      test::rejected("invalid args `itemId` for command `microsoft_download`: command microsoft_download "
                     "missing required key itemId"));
  EXPECT_EQ(call(app, "microsoft_check_link", R"({"accountId":"a","driveId":"d"})"),
            test::rejected("invalid args `itemId` for command `microsoft_check_link`: command "
                           "microsoft_check_link missing required key itemId"));
  // Null and absent optional texts are the same: nothing stored, so not connected.
  EXPECT_EQ(call(app, "microsoft_list", R"({"folderId":null,"nextLink":null})"),
            test::rejected("not_connected"));
  // Here a missing sign-in is a resolved state, while the other commands reject with it.
  EXPECT_EQ(call(app, "microsoft_check_link", R"({"accountId":"a","driveId":"d","itemId":"i"})"),
            test::resolved(R"({"state":"not_connected","name":"","modifiedAt":""})"));
  EXPECT_EQ(call(app, "microsoft_download_link", R"({"accountId":"a","driveId":"d","itemId":"i"})"),
            test::rejected("not_connected"));
  EXPECT_EQ(call(app, "microsoft_profile", "{}"), test::rejected("not_connected"));
}

}  // namespace
