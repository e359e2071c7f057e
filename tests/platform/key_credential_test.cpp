/*
 * Creates, opens and deletes key credentials by name, then checks the folder on disk that holds
 * them: its mode, its owner and the files left in it. Each scenario begins with an IsolatedUser
 * and a first creation, since the folder must exist before it can be listed or altered.
 */
#include "platform/key_credential.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/isolated_user.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test::mode_of;

// Throws if the folder does not exist, so a creation must come first. The listing has no fixed
// order: take front() only when the size is 1.
std::vector<fs::path> key_files() {
  std::vector<fs::path> keys;
  for (const auto& entry : fs::directory_iterator(*key_credential_folder())) {
    if (entry.path().extension() == ".key") keys.push_back(entry.path());
  }
  return keys;
}

TEST(KeyCredentials, AreTheUsersAloneAndACreationRemovesWhatKilledCreatorsLeft) {
  test::IsolatedUser user;
  // With no mask, the modes checked below are those the creation itself sets. Under 0077, a file
  // requested with 0666 would still end up 0600 and pass.
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(create_key_credential("first"));
  ::umask(previous);
  const fs::path folder = *key_credential_folder();
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_EQ(key_files().size(), 1u);
  const fs::path key = key_files().front();
  EXPECT_EQ(mode_of(key), 0600u);

  // Twins a creator left when it was killed, in the old and the new form, of this key and of another.
  const std::string second_key = [&] {
    // The file name is found by elimination: of the two keys now present, it is the one that is
    // not `key`.
    EXPECT_TRUE(create_key_credential("second"));
    for (const fs::path& k : key_files()) {
      if (k != key) return k.filename().string();
    }
    return std::string();
  }();
  delete_key_credential("second");
  ASSERT_FALSE(second_key.empty());
  for (const std::string& leftover : {second_key + ".77.tmp", second_key + ".78.2.tmp"})
    test::write_text(folder / leftover, "left by a creator that died");
  // This one must survive: creating "second" clears only leftovers that begin with its own key's
  // file name.
  test::write_text(folder / (key.filename().string() + ".79.0.tmp"), "another key's");

  ASSERT_TRUE(create_key_credential("second"));
  EXPECT_EQ(test::names_in(folder),
            (std::set<std::string>{key.filename().string(), second_key, key.filename().string() + ".79.0.tmp",
                                   "credentials.lock"}));
  EXPECT_EQ(create_key_credential("second").error(), CredentialStatus::already_exists);
}

TEST(KeyCredentials, AFolderThatIsNotPrivateToTheUserIsNeverUsed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> arrange;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"a link to a private folder",
       [](const fs::path& folder) {
         // The moved folder keeps its mode and owner, so the link alone must cause the refusal.
         fs::rename(folder, folder.parent_path() / "elsewhere");
         fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
       }},
      {"open to others", [](const fs::path& folder) { fs::permissions(folder, fs::perms(0755)); }},
      {"another user's", [](const fs::path& folder) { ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0); },
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    test::IsolatedUser user;
    ASSERT_TRUE(create_key_credential("kept"));
    c.arrange(*key_credential_folder());
    EXPECT_EQ(open_key_credential("kept").error(), CredentialStatus::failed);
    EXPECT_EQ(create_key_credential("new").error(), CredentialStatus::failed);
    delete_key_credential("kept");
    // One key means both that "kept" was not deleted and that "new" left none. For the link case,
    // the listing follows it into "elsewhere".
    EXPECT_EQ(key_files().size(), 1u);
  }
}

}  // namespace
}  // namespace platform
