/*
 * Checks the keychain store through its public calls and through the files it leaves on disk. An
 * IsolatedUser gives a test its own data folder, and the path helpers look that folder up again at
 * every call, so a nested user moves them all to its own store. A value is encoded into a record,
 * protected under its item name, and kept as a .bin file beside a lock file and, once a vault item
 * is written, a marker. The tests damage one of these layers or its surroundings and compare the
 * status or error text that comes back. The concurrent tests use threads of one process.
 */
#include "vault/keychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "platform/protect.h"
#include "support/files.h"
#include "support/isolated_user.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vault::KeychainPresence;
using vault::KeychainRecord;
using vault::KeychainStatus;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
// Only a view: `b` must outlive the span, so pass a named object unless the span is used up within
// the same expression.
std::span<const std::uint8_t> span_of(const base::SecretBytes& b) {
  return {b.data(), b.size()};
}
std::string text_of(const base::SecretBytes& b) {
  return std::string(b.data(), b.data() + b.size());
}

// Asked afresh on every call, so the result follows the IsolatedUser alive at that moment. The
// dereference relies on the vault key being a listed item; for an unlisted name keychain_dir gives
// nothing.
fs::path store_dir() {
  return *vault::keychain_dir(vault::kVaultKeyItem);
}
fs::path item_file(std::string_view name) {
  return store_dir() / fmt::format("{}.bin", name);
}
// The file that records that a vault item was once written. It outlives the items, which is how a
// lost vault key is told from one that was never made.
fs::path marker() {
  return store_dir() / vault::kVaultCreatedMarker;
}
// The name of a writer's temporary file beside the item: "install-session" with pid 17 gives
// install-session.17.tmp.
fs::path twin_of(std::string_view name, std::uint64_t pid) {
  return store_dir() / fmt::format("{}.{}.tmp", name, pid);
}

// A failed read becomes the text "<missing>", so a comparison with the expected content fails with
// a readable message.
std::string file_content(const fs::path& path) {
  auto content = base::read_file(path);
  return content ? *content : std::string("<missing>");
}

// The store folder as the store makes it: its own, closed to others (the store refuses any other).
void make_store() {
  // Both calls return something that tests true on failure, hence ASSERT_FALSE. The data folder
  // around the store has to be private too, or reads are refused, so it is made first.
  ASSERT_FALSE(base::make_private_directory(store_dir().parent_path()));
  ASSERT_FALSE(base::create_private_directories(store_dir()));
}

// Protects `record` exactly as the store would for `name` and puts it where the item lives.
void put_record(std::string_view name, const Bytes& record) {
  // The item name goes into the protection, so a record put under one name does not open under
  // another.
  auto blob = vault::dpapi_transform(record, name, /*protect=*/true);
  ASSERT_TRUE(blob);
  make_store();
  test::write_text(item_file(name), std::string(blob->data(), blob->data() + blob->size()));
}

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be examined
// gives 0, which matches none of the modes the tests expect.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Asserts nothing itself: it turns the outcome into "done" or the error text, so a failed
// comparison shows the reason and worker threads can hand the result back.
std::string expect_set(std::string_view name, std::string_view value) {
  auto done = vault::keychain_set(name, value);
  return done ? std::string("done") : done.error();
}

// Works as expect_set does, but through keychain_add, which refuses an item that is already there.
std::string expect_add(std::string_view name, std::string_view value) {
  auto done = vault::keychain_add(name, bytes(value));
  return done ? std::string("done") : done.error();
}

// The user is built before the test body and torn down after it, so every test on this fixture
// begins with no store. Tests that need a fresh store per case create a second user inside the
// loop.
class Keychain : public testing::Test {
 protected:
  test::IsolatedUser user_;
};

// Pins the byte layout, because stored items must stay readable: changing it would make existing
// records undecodable. No store is touched, so the fixture is not needed.
TEST(KeychainRecordFormat, LaysTheValueOutBetweenHeaderAndZeroTrailer) {
  struct Case {
    std::size_t length;
    std::array<std::uint8_t, 4> length_bytes;
  };
  // The length is stored low byte first: 300 is 1 * 256 + 44, so its bytes are 2c 01 00 00. The
  // case also shows that more than one length byte is used.
  for (const auto& c :
       std::initializer_list<Case>{{0, {0, 0, 0, 0}}, {3, {3, 0, 0, 0}}, {300, {0x2c, 0x01, 0, 0}}}) {
    SCOPED_TRACE(c.length);
    const Bytes value(c.length, 0xab);
    auto record = KeychainRecord::encode(value);
    // 69 is one format byte, four length bytes and 64 zero trailer bytes, so a 3-byte value makes
    // a 72-byte record.
    ASSERT_EQ(record.size(), c.length + 69);
    EXPECT_EQ(record[0], 0x01);
    EXPECT_EQ(Bytes(record.data() + 1, record.data() + 5),
              Bytes(c.length_bytes.begin(), c.length_bytes.end()));
    EXPECT_EQ(Bytes(record.data() + 5, record.data() + 5 + c.length), value);
    EXPECT_EQ(Bytes(record.data() + 5 + c.length, record.data() + record.size()), Bytes(64, 0));
    auto decoded = KeychainRecord::decode(span_of(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Bytes(decoded->data(), decoded->data() + decoded->size()), value);
  }
}

// Each case replaces the item with a damaged one and expects the same three answers: the read says
// unreadable, the item still counts as present, and an add is turned away.
TEST_F(Keychain, DamagedItemsReadAsUnreadable) {
  // "value" makes 74 bytes: format at index 0, length at 1 to 4, value at 5 to 9, trailer at 10 to
  // 73. It is copied into a plain vector so that the cases can edit and resize it.
  auto good_record = [] {
    auto r = KeychainRecord::encode(bytes("value"));
    return Bytes(r.data(), r.data() + r.size());
  };
  struct Case {
    const char* name;
    std::function<Bytes()> record;
  };
  const std::vector<Case> cases = {
      {"last trailer byte set",
       [&] {
         auto r = good_record();
         r.back() = 1;
         return r;
       }},
      {"first trailer byte set",
       [&] {
         auto r = good_record();
         // Five header bytes plus five value bytes put the first trailer byte at index 10. With
         // the last-byte case this covers both ends of the trailer.
         r[5 + 5] = 0x80;
         return r;
       }},
      {"format byte 0",
       [&] {
         auto r = good_record();
         r[0] = 0x00;
         return r;
       }},
      {"format byte 2",
       [&] {
         auto r = good_record();
         r[0] = 0x02;
         return r;
       }},
      {"one byte more",
       [&] {
         // The extra byte is zero, so the trailer still looks right and only the size, 75 instead
         // of 74, gives the damage away.
         auto r = good_record();
         r.push_back(0);
         return r;
       }},
      {"one byte less",
       [&] {
         auto r = good_record();
         r.pop_back();
         return r;
       }},
      {"length one more",
       [&] {
         auto r = good_record();
         // The length now says 6, which calls for 75 bytes where there are 74.
         r[1] += 1;
         return r;
       }},
      {"length one less",
       [&] {
         auto r = good_record();
         // The length now says 4, which calls for 73 bytes; the value's last letter would fall
         // into the trailer.
         r[1] -= 1;
         return r;
       }},
      {"length 2^32-1",
       [&] {
         auto r = good_record();
         // Guards the size arithmetic: 2^32-1 plus 69 wraps to 68 in 32 bits, so a sum in that
         // width would make a huge length look small.
         r[1] = r[2] = r[3] = r[4] = 0xff;
         return r;
       }},
      {"header cut short",
       [] {
         // Four bytes are one short of a header, so the length field cannot be read in full.
         return Bytes{0x01, 0, 0, 0};
       }},
      {"empty record", [] { return Bytes{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged record is protected correctly, so the blob itself opens and the record check has
    // to catch the fault. The empty record is the exception: opening to no bytes already counts as
    // a failure.
    put_record(vault::kInstallSessionItem, c.record());
    EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
    // Damage is the caller's to judge: the item stays present and is not replaced by an add.
    EXPECT_EQ(vault::keychain_exists(vault::kInstallSessionItem), KeychainPresence::present);
    // An add over a readable item answers "keychain item exists"; over an unreadable one it
    // answers as if the store could not be used.
    EXPECT_EQ(expect_add(vault::kInstallSessionItem, "new"), "keychain_unavailable");
  }
  // Here the outer layer is wrong: the bytes were never protected, so no record comes out to be
  // checked.
  test::write_text(item_file(vault::kInstallSessionItem), "not a protected blob");
  EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
  fs::remove(item_file(vault::kInstallSessionItem));
  fs::create_directory(item_file(vault::kInstallSessionItem));
  EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
  // A FIFO in the item's place, with nobody writing to it, is refused at once instead of holding the
  // reader (the UI thread, for a seal); so is a link.
  fs::remove(item_file(vault::kInstallSessionItem));
  ASSERT_EQ(::mkfifo(item_file(vault::kInstallSessionItem).c_str(), 0600), 0);
  EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
  fs::remove(item_file(vault::kInstallSessionItem));
  // The link's target will be a good item of this user, so the read below can fail only because a
  // link stands in the item's place.
  ASSERT_EQ(expect_set(vault::kInstallSessionItem, "moved"), "done");
  const fs::path moved = store_dir().parent_path() / "moved.bin";
  fs::rename(item_file(vault::kInstallSessionItem), moved);
  fs::create_symlink(moved, item_file(vault::kInstallSessionItem));
  EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
}

// The names are near misses of listed ones, differing in case, a trailing space, a suffix, a path
// step, an underscore or a newline. The list has to match exactly, with no trimming or folding.
TEST_F(Keychain, NamesOffTheListFindTheStoreUnusable) {
  make_store();
  // A real file under an unlisted name: no call may change or delete it, although its path could
  // be formed from the name.
  test::write_text(store_dir() / "device-session.bin", "kept");
  for (std::string_view name : {"device-session", "", "Vault-Key", "vault-key ", "vault-key.bin",
                                "../vault-key", "vault_key", "install-session\n"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(vault::keychain_get(name).status, KeychainStatus::unusable);
    EXPECT_EQ(expect_set(name, "v"), "keychain_unavailable");
    EXPECT_EQ(expect_add(name, "v"), "keychain_unavailable");
    EXPECT_EQ(vault::keychain_exists(name), KeychainPresence::unusable);
    EXPECT_FALSE(vault::keychain_dir(name));
    // Reports nothing, so its effect is judged after the loop by the file that must still be
    // there.
    vault::keychain_delete(name);
  }
  EXPECT_EQ(file_content(store_dir() / "device-session.bin"), "kept");
  EXPECT_FALSE(fs::exists(marker()));
}

// Tests the character rule alone. The folder is just a path and need not exist.
TEST(KeychainItemPath, FormsFileNamesOnlyFromLettersDigitsAndDashes) {
  const fs::path folder = "/store";
  EXPECT_EQ(vault::keychain_item_path(folder, "vault-key"), fs::path("/store/vault-key.bin"));
  EXPECT_EQ(vault::keychain_item_path(folder, "Item-2"), fs::path("/store/Item-2.bin"));
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so "a\0b" arrives as three characters. Taken as a C string it
  // would end at the NUL and pass as the valid name "a".
  for (std::string_view name : {""sv, "a.b"sv, "a/b"sv, ".."sv, "a b"sv, "a_b"sv, "\xc3\xa9"sv, "a\0b"sv}) {
    EXPECT_FALSE(vault::keychain_item_path(folder, name)) << name;
  }
}

// All items share one store, so the order of kKeychainItems matters: the vault key has to come
// before the locked key. The locked key's write leaves the marker, after which a missing vault key
// reads as unreadable and the first check here would fail.
TEST_F(Keychain, StoresReplacesAndDeletesEveryItem) {
  for (std::string_view name : vault::kKeychainItems) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(vault::keychain_get(name).status, KeychainStatus::absent);
    EXPECT_EQ(vault::keychain_exists(name), KeychainPresence::absent);

    ASSERT_EQ(expect_set(name, fmt::format("first {}", name)), "done");
    ASSERT_EQ(expect_set(name, fmt::format("second {}", name)), "done");
    auto read = vault::keychain_get(name);
    ASSERT_TRUE(read.present());
    EXPECT_EQ(text_of(read.value), fmt::format("second {}", name));
    EXPECT_EQ(vault::keychain_exists(name), KeychainPresence::present);

    vault::keychain_delete(name);
    vault::keychain_delete(name);  // a missing file is no failure
    EXPECT_EQ(vault::keychain_exists(name), KeychainPresence::absent);
    // Deleting leaves the marker, so the vault key alone now reads as lost, while keychain_exists
    // still calls it absent.
    EXPECT_EQ(vault::keychain_get(name).status,
              name == vault::kVaultKeyItem ? KeychainStatus::unreadable : KeychainStatus::absent);
  }
}

TEST_F(Keychain, AnEmptyValueIsAPresentEmptyItemOf69RecordBytes) {
  ASSERT_EQ(expect_set(vault::kMicrosoftAuthItem, ""), "done");
  auto read = vault::keychain_get(vault::kMicrosoftAuthItem);
  EXPECT_TRUE(read.present());
  EXPECT_TRUE(read.value.empty());

  // Opens the file by hand to see the record inside: an empty value still has its header and
  // trailer, 1 + 4 + 0 + 64 = 69 bytes, which keeps it apart from an item that is absent.
  auto blob = base::read_file(item_file(vault::kMicrosoftAuthItem));
  ASSERT_TRUE(blob);
  auto record = vault::dpapi_transform(bytes(*blob), vault::kMicrosoftAuthItem, /*protect=*/false);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 69u);
}

// Walks through the rule for a missing plain key: it is unreadable only if the marker exists and
// no locked key does. A locked key explains the absence, and without the marker there was no vault
// to lose.
TEST_F(Keychain, AMissingVaultKeyIsUnreadableOnceAVaultExisted) {
  struct Case {
    bool marker, plain, locked;
    KeychainStatus vault_key;
  };
  for (const auto& c : std::initializer_list<Case>{
           {false, false, false, KeychainStatus::absent},
           {true, false, false, KeychainStatus::unreadable},
           {true, false, true, KeychainStatus::absent},
           {true, true, false, KeychainStatus::present},
           {false, false, true, KeychainStatus::absent},
       }) {
    SCOPED_TRACE(fmt::format("marker {} plain {} locked {}", c.marker, c.plain, c.locked));
    test::IsolatedUser user;
    if (c.plain) {
      ASSERT_EQ(expect_set(vault::kVaultKeyItem, std::string(32, 'k')), "done");
    }
    if (c.locked) {
      ASSERT_EQ(expect_set(vault::kVaultKeyLockedItem, "sealed"), "done");
    }
    make_store();
    // Writing either vault item above has already left a marker, so it is first made sure of and
    // then removed where the case wants none. That reaches states the store's own calls would not
    // leave, such as a locked key without a marker.
    test::write_text(marker(), "");
    if (!c.marker) fs::remove(marker());

    EXPECT_EQ(vault::keychain_get(vault::kVaultKeyItem).status, c.vault_key);
    // The rule is the plain key's alone: other missing items stay absent.
    if (!c.locked) {
      EXPECT_EQ(vault::keychain_get(vault::kVaultKeyLockedItem).status, KeychainStatus::absent);
    }
    EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::absent);
  }
}

TEST_F(Keychain, TheFirstVaultItemLeavesAMarkerThatLaterWritesKeep) {
  ASSERT_EQ(expect_set(vault::kInstallSessionItem, "identity"), "done");
  EXPECT_FALSE(fs::exists(marker()));

  ASSERT_EQ(expect_set(vault::kVaultKeyLockedItem, "sealed"), "done");
  ASSERT_TRUE(fs::exists(marker()));
  EXPECT_EQ(file_content(marker()), "");
  EXPECT_EQ(mode_of(marker()), 0600u);

  // The inode would change if the marker were replaced by a new file, and the modification time if
  // it were rewritten in place, so both are compared.
  struct stat before {};
  ASSERT_EQ(::stat(marker().c_str(), &before), 0);
  ASSERT_EQ(expect_set(vault::kVaultKeyItem, std::string(32, 'a')), "done");
  ASSERT_EQ(expect_set(vault::kVaultKeyItem, std::string(32, 'b')), "done");
  struct stat after {};
  ASSERT_EQ(::stat(marker().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(text_of(vault::keychain_get(vault::kVaultKeyItem).value), std::string(32, 'b'));
}

// Each blob is properly protected, but for another user, label or item. All must fail to open, or
// a file copied between stores or items would be accepted.
TEST_F(Keychain, ItemsFromElsewhereReadAsUnreadable) {
  const std::string_view name = vault::kGoogleDriveAuthItem;
  ASSERT_EQ(expect_set(vault::kMicrosoftAuthItem, "mine"), "done");
  struct Case {
    const char* what;
    std::function<std::string()> blob;
  };
  const std::vector<Case> cases = {
      {"another user's item",
       [&] {
         test::IsolatedUser other;  // another local data folder, another protection key
         EXPECT_EQ(expect_set(name, "theirs"), "done");
         // The content is read before `other` is destroyed, so the path still lies in the other
         // user's store. The loop below then writes it into the fixture user's store.
         return file_content(item_file(name));
       }},
      {"another store label",
       [&] {
         // The record is well formed and the user is the right one; only the label in front of the
         // item name differs.
         auto record = KeychainRecord::encode(bytes("other"));
         auto blob =
             platform::protect_for_user(span_of(record), bytes(fmt::format("OtherStoreLabel!{}", name)));
         return blob ? std::string(blob->data(), blob->data() + blob->size()) : std::string();
       }},
      {"another item's file", [] { return file_content(item_file(vault::kMicrosoftAuthItem)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blob = c.blob();
    // An empty blob would mean that the case could not be set up, and the check below would then
    // prove nothing.
    ASSERT_FALSE(blob.empty());
    test::write_text(item_file(name), blob);
    EXPECT_EQ(vault::keychain_get(name).status, KeychainStatus::unreadable);
  }
}

TEST_F(Keychain, AKeyringThatWentMissingLeavesItemsUnreadableAndMakesNoKey) {
  // A store whose key a keyring service kept, in a session where no keyring answers.
  const fs::path keys = *platform::protection_key_folder();
  ASSERT_FALSE(base::create_private_directories(keys));
  test::write_text(keys / "keeper", "secret-service");
  fs::permissions(keys / "keeper", fs::perms(0600));
  make_store();
  test::write_text(item_file(vault::kInstallSessionItem), std::string(120, 'x'));

  EXPECT_EQ(vault::keychain_get(vault::kInstallSessionItem).status, KeychainStatus::unreadable);
  // A set gets as far as protecting the value and fails there, while the add below is stopped
  // earlier by the unreadable item, hence the different error texts.
  EXPECT_EQ(expect_set(vault::kMicrosoftAuthItem, "v"), "keychain write failed");
  EXPECT_EQ(expect_add(vault::kInstallSessionItem, "v"), "keychain_unavailable");
  EXPECT_EQ(file_content(keys / "keeper"), "secret-service");
  // A new key could not open what the old one protected, so neither the key nor the note of its
  // keeper may be replaced.
  EXPECT_FALSE(fs::exists(keys / "key"));
  EXPECT_FALSE(fs::exists(item_file(vault::kMicrosoftAuthItem)));
}

TEST_F(Keychain, FilesAreTheOwnersAloneWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the modes checked below must come from the store's
  // own calls and not from the environment.
  const mode_t previous = ::umask(0);
  ASSERT_EQ(expect_set(vault::kVaultKeyItem, std::string(32, 'k')), "done");
  ::umask(previous);
  const fs::path local = user_.local_app_data();
  EXPECT_EQ(mode_of(local), 0700u);
  EXPECT_EQ(mode_of(local / "ai.brimla.windows"), 0700u);
  EXPECT_EQ(mode_of(store_dir()), 0700u);
  EXPECT_EQ(mode_of(item_file(vault::kVaultKeyItem)), 0600u);
  EXPECT_EQ(mode_of(marker()), 0600u);
  EXPECT_EQ(mode_of(store_dir() / "store.lock"), 0600u);
  // Only the item, the marker and the writers' lock are left in the store; the key is kept outside it.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(store_dir())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"vault-key.bin", "vault-created", "store.lock"}));
}

TEST_F(Keychain, EveryLeftoverTwinOfTheItemGoesWithItsNextWrite) {
  const std::string_view name = vault::kInstallSessionItem;
  make_store();
  // This process's own pid, a number above the highest pid Linux gives out, and a name with an
  // extra counter: the clean-up must go by the item name and not by whose pid it is.
  const std::vector<fs::path> leftovers = {twin_of(name, static_cast<std::uint64_t>(::getpid())),
                                           twin_of(name, 4000000000u),
                                           store_dir() / fmt::format("{}.{}.7.tmp", name, ::getpid() + 1)};
  for (const fs::path& leftover : leftovers) test::write_text(leftover, "left by a writer that died");
  // Another item's twin may belong to a writer still at work, so a write of this item has to leave
  // it alone.
  const fs::path other_items_twin = twin_of(vault::kMicrosoftAuthItem, 17);
  test::write_text(other_items_twin, "another item's");

  ASSERT_EQ(expect_set(name, "value"), "done");
  EXPECT_EQ(text_of(vault::keychain_get(name).value), "value");
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(file_content(other_items_twin), "another item's");
}

TEST_F(Keychain, AFailedWriteKeepsThePreviousItem) {
  const std::string_view name = vault::kInstallSessionItem;
  ASSERT_EQ(expect_set(name, "old"), "done");
  // A lock that cannot be taken: something that is no regular file stands in its place.
  fs::remove(store_dir() / "store.lock");
  fs::create_directory(store_dir() / "store.lock");

  EXPECT_EQ(expect_set(name, "new"), "keychain write failed");
  // The read succeeds although the lock cannot be taken, so readers do not depend on it.
  EXPECT_EQ(text_of(vault::keychain_get(name).value), "old");
}

// A store folder that is a link, another user's, or open to others is no store of ours: nothing is read
// from it or written to it, as if the store could not be used on this machine.
TEST_F(Keychain, RefusesAStoreFolderThatIsNotPrivateToTheUser) {
  const std::string_view name = vault::kInstallSessionItem;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool needs_root = false;
  };
  // Lies under the fixture's user, outside the folders of the users made in the loop. The arrange
  // steps call store_dir() only when run, so they act on the loop's user.
  const fs::path elsewhere = user_.root() / "elsewhere";
  const std::vector<Case> cases = {
      {"a link to a private folder",
       [&] {
         fs::rename(store_dir(), elsewhere);
         // The folder behind the link keeps its owner and mode, so the link itself is the only
         // reason for refusal.
         fs::create_directory_symlink(elsewhere, store_dir());
       }},
      {"open to others", [] { fs::permissions(store_dir(), fs::perms(0755)); }},
      {"another user's", [] { ASSERT_EQ(::chown(store_dir().c_str(), 4242, 4242), 0); }, true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    test::IsolatedUser user;
    ASSERT_EQ(expect_set(name, "kept"), "done");
    c.arrange();
    EXPECT_EQ(vault::keychain_get(name).status, KeychainStatus::unusable);
    EXPECT_EQ(vault::keychain_exists(name), KeychainPresence::unusable);
    EXPECT_EQ(expect_set(name, "theirs"), "keychain_unavailable");
    EXPECT_EQ(expect_add(vault::kMicrosoftAuthItem, "theirs"), "keychain_unavailable");
    vault::keychain_delete(name);
    // The deletion must have done nothing. In the link case this check follows the link and finds
    // the item in the moved folder.
    EXPECT_TRUE(fs::exists(item_file(name)));
  }
}

// The data folder around the store is the program's own: while others may change it (someone could move
// the store away and put their own in its place) nothing is read, and the next write closes it again.
TEST_F(Keychain, AnOpenDataFolderRefusesReadsUntilAWriteClosesIt) {
  const std::string_view name = vault::kInstallSessionItem;
  ASSERT_EQ(expect_set(name, "kept"), "done");
  fs::permissions(store_dir().parent_path(), fs::perms(0777));
  EXPECT_EQ(vault::keychain_get(name).status, KeychainStatus::unusable);
  // Writing a different item is enough to close the data folder, and the first item is readable
  // again with its content unchanged. An open store folder, in contrast, is refused by writes too.
  ASSERT_EQ(expect_set(vault::kMicrosoftAuthItem, "v"), "done");
  EXPECT_EQ(mode_of(store_dir().parent_path()), 0700u);
  EXPECT_EQ(text_of(vault::keychain_get(name).value), "kept");
}

TEST_F(Keychain, AddWritesOnlyAnAbsentItem) {
  const std::string_view name = vault::kVaultKeyItem;
  ASSERT_EQ(expect_add(name, "first"), "done");
  EXPECT_EQ(expect_add(name, "second"), "keychain item exists");
  EXPECT_EQ(text_of(vault::keychain_get(name).value), "first");
}

// Runs `work(i)` on `count` threads released together.
void run_together(int count, const std::function<void(int)>& work) {
  // Each thread counts itself in and spins until all have arrived; otherwise the first could
  // finish before the last had started and the calls would not overlap.
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because every thread is joined before this function returns.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      work(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(Keychain, WritesOfOneItemAtOnceAllSucceed) {
  const std::string_view name = vault::kMicrosoftAuthItem;
  constexpr int kThreads = 8;
  // Sized beforehand, so each thread writes its own element and no lock is needed.
  std::vector<std::string> results(kThreads);
  run_together(kThreads, [&](int i) { results[i] = expect_set(name, fmt::format("value {}", i)); });

  for (const auto& r : results) EXPECT_EQ(r, "done");
  const std::string stored = text_of(vault::keychain_get(name).value);
  EXPECT_TRUE(stored.starts_with("value ")) << stored;
  for (const auto& entry : fs::directory_iterator(store_dir())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(Keychain, AddsAtOnceStoreExactlyOneValue) {
  const std::string_view name = vault::kVaultKeyItem;
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Both steps are needed: with the marker of the last round still there, the deleted vault key
    // would read as unreadable rather than absent, and an add writes only an absent item. In the
    // first round neither file exists, which both calls accept.
    vault::keychain_delete(name);
    fs::remove(marker());
    std::vector<std::string> results(kThreads);
    run_together(kThreads, [&](int i) { results[i] = expect_add(name, fmt::format("key {}", i)); });

    int winners = 0;
    std::string winner;
    for (int i = 0; i < kThreads; ++i) {
      if (results[i] == "done") {
        ++winners;
        winner = fmt::format("key {}", i);
      } else {
        EXPECT_EQ(results[i], "keychain item exists");
      }
    }
    // One add must win, and the value stored must be that winner's: a loser that reported "exists"
    // may not have overwritten it.
    ASSERT_EQ(winners, 1);
    EXPECT_EQ(text_of(vault::keychain_get(name).value), winner);
  }
}

TEST_F(Keychain, WritersOfOtherThreadsWaitForALockedStep) {
  const std::string_view name = vault::kGoogleDriveAuthItem;
  ASSERT_EQ(expect_set(name, "first"), "done");
  // Declared outside the step on purpose. The destructor of a future from std::async waits for its
  // thread, so one destroyed inside the step would wait for a writer that is itself waiting for
  // the step to end.
  std::future<std::string> other;
  auto held = vault::keychain_while_locked(name, [&] {
    // The launch policy forces a real thread. A deferred call would not run until get() and would
    // report deferred instead of timeout.
    other = std::async(std::launch::async, [&] { return expect_set(name, "other"); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "another thread wrote while the step held the store";
    // The step's own writes and deletions go ahead under its hold.
    EXPECT_EQ(text_of(vault::keychain_get(name).value), "first");
    vault::keychain_delete(name);
    EXPECT_EQ(expect_set(name, "step"), "done");
  });
  ASSERT_TRUE(held) << held.error();
  // The waiting write goes ahead once the step has let go, so it lands after "step" and its value
  // is the one that stays.
  EXPECT_EQ(other.get(), "done");
  EXPECT_EQ(text_of(vault::keychain_get(name).value), "other");

  // A step that throws lets go of the store.
  EXPECT_THROW((void)vault::keychain_while_locked(name, [] { throw std::runtime_error("step"); }),
               std::runtime_error);
  // Runs on another thread because the thread that holds the store may write under its own hold,
  // so a hold left behind would go unnoticed on this one.
  auto later = std::async(std::launch::async, [&] { return expect_set(name, "later"); });
  EXPECT_EQ(later.get(), "done");
  EXPECT_EQ(vault::keychain_while_locked("not-an-item", [] { ADD_FAILURE() << "ran"; }).error(),
            "keychain_unavailable");
}

TEST_F(Keychain, TransformIsBoundToTheItemName) {
  auto sealed = vault::dpapi_transform(bytes("record"), vault::kVaultKeyItem, /*protect=*/true);
  ASSERT_TRUE(sealed);
  auto opened = vault::dpapi_transform(span_of(*sealed), vault::kVaultKeyItem, /*protect=*/false);
  ASSERT_TRUE(opened);
  EXPECT_EQ(text_of(*opened), "record");
  // The same bytes and the same user, but another item name: the blob must not open.
  EXPECT_FALSE(vault::dpapi_transform(span_of(*sealed), vault::kVaultKeyLockedItem, /*protect=*/false));
  // Opening to no bytes at all counts as no output.
  auto empty = vault::dpapi_transform({}, vault::kVaultKeyItem, /*protect=*/true);
  // Protecting nothing succeeds, and only opening it fails. Stored items are not affected, since
  // even an empty value makes a 69-byte record.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(vault::dpapi_transform(span_of(*empty), vault::kVaultKeyItem, /*protect=*/false));
}

}  // namespace
