/*
 * Exercises sealing and opening of secrets for the current user, and where the key behind them is
 * kept. Tests go through `seal` and `open`, which reduce each failure to an empty optional, then
 * inspect the key folder for its record, `keeper`, and the key file. Isolated users give each
 * test, and each case of the loops that damage the folder, a key state of its own. The last two
 * tests put a message bus in the environment before the first seal, because that seal settles
 * which keeper is recorded.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "support/files.h"
#include "support/isolated_user.h"
#include "support/session_bus.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Copies the result into a plain vector so that tests can compare blobs with `==`. The error is
// dropped: a test sees that sealing failed, not why.
std::optional<Bytes> seal(const Bytes& plain, const Bytes& entropy) {
  auto sealed = platform::protect_for_user(plain, entropy);
  if (!sealed) return std::nullopt;
  return Bytes(sealed->data(), sealed->data() + sealed->size());
}

std::optional<Bytes> open(const Bytes& sealed, const Bytes& entropy) {
  auto plain = platform::unprotect_for_user(sealed, entropy);
  if (!plain) return std::nullopt;
  return Bytes(plain->data(), plain->data() + plain->size());
}

// Uses `lstat`, so a link would show its own mode and not its target's. The mask keeps the set-id
// and sticky bits, so expecting 0700 also demands that those are clear. A failed call gives 0,
// which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The placeholder makes an absent file comparable: when a case removes the key, equal readings
// before and after show that no key was written in its place.
std::string content_of(const fs::path& path) {
  auto content = base::read_file(path);
  return content ? *content : std::string("<missing>");
}

// Replaces a file of the key folder as the user would by hand, keeping it private.
void put_file(const fs::path& path, std::string_view content) {
  test::write_text(path, content);
  // Sets exactly 0600 whatever the umask left, so that a refusal comes from the content and not
  // from loose permissions.
  fs::permissions(path, fs::perms(0600));
}

// Where the key of the current (isolated) user is kept.
fs::path key_folder() {
  // Asked again on each call, since the loop tests create a further user per case and need that
  // user's folder.
  return *platform::protection_key_folder();
}
fs::path keeper() {
  return key_folder() / "keeper";
}
fs::path key_file() {
  return key_folder() / "key";
}

class Protect : public testing::Test {
 protected:
  test::IsolatedUser user_;
};

TEST_F(Protect, OpensOnlyWithTheSameEntropy) {
  struct Case {
    std::string plain;
    std::string entropy;
    std::string other_entropy;
  };
  // The wrong entropy is one character longer, one shorter, or present where none was used, so a
  // comparison of prefixes would be caught. The last text needs its explicit length because it
  // begins with a zero byte.
  for (const auto& c : std::initializer_list<Case>{{"", "label", "label2"},
                                                   {"x", "", "x"},
                                                   {std::string(1000, 's'), "label-item", "label-ite"},
                                                   {std::string("\0\1\2", 3), "a", "b"}}) {
    SCOPED_TRACE(c.entropy);
    auto sealed = seal(bytes(c.plain), bytes(c.entropy));
    ASSERT_TRUE(sealed);
    // The overhead is fixed: an empty text seals to 29 bytes, and 1000 characters to 1029.
    EXPECT_EQ(sealed->size(), c.plain.size() + 29);
    EXPECT_EQ(open(*sealed, bytes(c.entropy)), bytes(c.plain));
    EXPECT_FALSE(open(*sealed, bytes(c.other_entropy)));
    // A fresh nonce for every seal: the same input never gives the same blob twice.
    EXPECT_NE(seal(bytes(c.plain), bytes(c.entropy)), sealed);
  }
}

TEST_F(Protect, RefusesAnyChangeToTheSealedBytes) {
  const Bytes entropy = bytes("entropy");
  auto sealed = seal(bytes("secret"), entropy);
  ASSERT_TRUE(sealed);
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes changed = *sealed;
    // Flipping one bit at each position in turn shows that no byte of the blob, wherever it lies,
    // is left unchecked.
    changed[i] ^= 0x01;
    EXPECT_FALSE(open(changed, entropy)) << "byte " << i;
  }
  Bytes shorter(sealed->begin(), sealed->end() - 1);
  Bytes longer = *sealed;
  longer.push_back(0);
  EXPECT_FALSE(open(shorter, entropy));
  EXPECT_FALSE(open(longer, entropy));
  EXPECT_FALSE(open({}, entropy));
}

// The 40 bytes opened first are longer than the 29 an empty text seals to, so they are not refused
// merely for being too short.
TEST_F(Protect, WithoutAKeyringTheKeyGoesToAPrivateFile) {
  // Opening before anything was sealed finds no key and makes none.
  EXPECT_FALSE(open(Bytes(40, 1), bytes("e")));
  EXPECT_FALSE(fs::exists(key_folder()));

  auto sealed = seal(bytes("value"), bytes("e"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(content_of(keeper()), "file");
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(keeper()), 0600u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  const std::string key = content_of(key_file());
  EXPECT_EQ(key.size(), 32u);
  // The folder holds the record and the key, and no twin of either.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_folder()), fs::directory_iterator()), 2);

  // A second seal must reuse the stored key; replacing it would make the first blob impossible to
  // open.
  ASSERT_TRUE(seal(bytes("more"), bytes("e")));
  EXPECT_EQ(content_of(key_file()), key);
  EXPECT_EQ(open(*sealed, bytes("e")), bytes("value"));
}

TEST_F(Protect, AKeeperThatFailsNeverLeadsToANewKey) {
  struct Case {
    const char* name;
    std::function<void()> break_keeper;
  };
  // Each action runs only after a seal has created the record and the key. The short key has 31
  // bytes, one less than the 32 a key file holds.
  const std::vector<Case> cases = {
      // A keyring was chosen once and no longer answers (here no bus at all).
      {"keyring gone", [] { put_file(keeper(), "secret-service"); }},
      {"key file gone", [] { fs::remove(key_file()); }},
      {"key file short", [] { put_file(key_file(), std::string(31, 'k')); }},
      {"unknown keeper", [] { put_file(keeper(), "tpm"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's user, so each case starts without a key and the damage of one case
    // cannot reach the next.
    test::IsolatedUser user;
    auto sealed = seal(bytes("value"), bytes("e"));
    ASSERT_TRUE(sealed);
    c.break_keeper();
    // Read after the damage and before the next calls, so the comparisons below detect a repair as
    // well as a replacement.
    const std::string keeper_before = content_of(keeper());
    const std::string key_before = content_of(key_file());

    EXPECT_FALSE(open(*sealed, bytes("e")));
    // Sealing has to fail too: a fresh key would hide the loss and leave the earlier blob
    // unreadable.
    EXPECT_FALSE(seal(bytes("value"), bytes("e")));
    EXPECT_EQ(content_of(keeper()), keeper_before);
    EXPECT_EQ(content_of(key_file()), key_before);
  }
}

TEST_F(Protect, RefusesAKeyThatIsNotPrivateToTheUser) {
  struct Case {
    const char* name;
    std::function<void()> loosen;
    bool needs_root = false;
  };
  // Each case changes only ownership, permissions or the kind of entry; the key bytes stay intact,
  // so a refusal cannot be blamed on a damaged key. An `ASSERT` inside a lambda leaves just that
  // lambda, so the checks in the loop still run after a failed `chown`.
  const std::vector<Case> cases = {
      {"key readable by the group", [] { fs::permissions(key_file(), fs::perms(0640)); }},
      {"folder open to others", [] { fs::permissions(key_folder(), fs::perms(0705)); }},
      {"record writable by the group", [] { fs::permissions(keeper(), fs::perms(0620)); }},
      {"key is a link",
       [] {
         // Moving comes first because the link needs the name free. The link still leads to the
         // real key with its private mode, so only its being a link can cause the refusal.
         fs::rename(key_file(), key_folder().parent_path() / "key-elsewhere");
         fs::create_symlink(key_folder().parent_path() / "key-elsewhere", key_file());
       }},
      {"folder is a link",
       [] {
         const fs::path moved = key_folder().parent_path() / "protection-elsewhere";
         fs::rename(key_folder(), moved);
         fs::create_symlink(moved, key_folder());
       }},
      {"key owned by another user", [] { ASSERT_EQ(::chown(key_file().c_str(), 4242, 4242), 0); }, true},
      {"folder owned by another user", [] { ASSERT_EQ(::chown(key_folder().c_str(), 4242, 4242), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    test::IsolatedUser user;
    auto sealed = seal(bytes("value"), bytes("e"));
    ASSERT_TRUE(sealed);
    c.loosen();
    EXPECT_FALSE(open(*sealed, bytes("e")));
    EXPECT_FALSE(seal(bytes("value"), bytes("e")));
  }
}

TEST_F(Protect, FirstSealsAtOnceAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::optional<Bytes>> sealed(kThreads);
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes its own
    // element, so the vector needs no lock; the counter holds them all back until the eighth has
    // arrived.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      sealed[i] = seal(bytes("value"), bytes("e"));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : sealed) {
    // Opening happens after all threads are joined, with the key that was finally kept. A thread
    // that had sealed with a losing key would fail here.
    ASSERT_TRUE(s);
    EXPECT_EQ(open(*s, bytes("e")), bytes("value"));
  }
}

TEST(ProtectKeyring, ABusWithoutAKeyringGivesAFileKey) {
  // Declared before the bus, which works in this user's runtime folder, so the bus is destroyed
  // first.
  test::IsolatedUser user;
  auto bus = test::SessionBus::start(user.runtime_dir());
  if (!bus) GTEST_SKIP() << "dbus-daemon could not be started";
  user.set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());

  ASSERT_TRUE(seal(bytes("value"), bytes("e")));
  EXPECT_EQ(content_of(*platform::protection_key_folder() / "keeper"), "file");
}

TEST(ProtectKeyring, KeepsTheKeyInARunningKeyring) {
  test::IsolatedUser user;
  auto bus = test::SessionBus::start(user.runtime_dir());
  if (!bus) GTEST_SKIP() << "dbus-daemon could not be started";
  auto keyring = test::Keyring::start(*bus);
  if (!keyring) GTEST_SKIP() << "gnome-keyring-daemon could not be started on a private bus";
  user.set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());
  const fs::path folder = *platform::protection_key_folder();

  auto sealed = seal(bytes("value"), bytes("e"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(content_of(folder / "keeper"), "secret-service");
  EXPECT_FALSE(fs::exists(folder / "key"));
  EXPECT_EQ(open(*sealed, bytes("e")), bytes("value"));

  // The keyring goes away: nothing opens and nothing new is sealed, and no key is made in its place.
  keyring->stop();
  EXPECT_FALSE(open(*sealed, bytes("e")));
  EXPECT_FALSE(seal(bytes("value"), bytes("e")));
  EXPECT_EQ(content_of(folder / "keeper"), "secret-service");
  EXPECT_FALSE(fs::exists(folder / "key"));

  // The same keyring back: the key it kept opens what was sealed before.
  keyring = test::Keyring::start(*bus);
  // Started on the same bus, so the address already in the environment still leads to it.
  ASSERT_TRUE(keyring);
  EXPECT_EQ(open(*sealed, bytes("e")), bytes("value"));
}

}  // namespace
