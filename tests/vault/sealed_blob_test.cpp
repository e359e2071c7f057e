/*
 * Exercises the sealing of text into labelled blobs at two levels. The raw cipher calls,
 * seal_bytes and open_bytes, take a key and nonce from the caller; vault_seal and vault_open fetch
 * the key from the vault and carry nonce and sealed bytes as Base64 text. Several tests join the
 * levels: they seal through the vault once so that a key exists, read that key back from the
 * keychain and compare with, or forge through, the raw cipher. The vault session is shared by the
 * whole process, so the fixture resets it before and after a test.
 */
#include "vault/sealed_blob.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "state/settings.h"
#include "support/isolated_user.h"
#include "support/vault_gate.h"
#include "vault/hardening.h"
#include "vault/keychain.h"
#include "vault/vault.h"

namespace {

// Turns two digits at a time into a byte, so "cafe" gives CA FE. An odd digit at the end is
// dropped, and std::stoi throws when a pair does not start with a hex digit.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// AES-256-GCM with a 96-bit nonce, associated data and a plain text that is not a whole number of blocks.
TEST(SealBytes, MatchesTheKnownAnswerAndRefusesEveryAlteration) {
  const auto key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce = hex("cafebabefacedbaddecaf888");
  const auto plain =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b1"
          "6aedf5aa0de"
          "657ba637b39");
  const auto aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto expected =
      hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5"
          "f61e6393ba7a0"
          "abcc9f662"
          "76fc6ece0f4e1768cddf8853bb2d551b");
  std::span<const std::uint8_t, 32> k(key.data(), 32);
  std::span<const std::uint8_t, 12> n(nonce.data(), 12);

  auto sealed = vault::seal_bytes(k, n, plain, aad);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);
  auto opened = vault::open_bytes(k, n, *sealed, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->data(), opened->data() + opened->size()), plain);

  // GCM output is as long as the plain text, with the 16-byte tag behind it. The three places are
  // therefore the first and last byte of the cipher text and the last byte of the tag.
  for (std::size_t at : {std::size_t{0}, plain.size() - 1, sealed->size() - 1}) {
    auto altered = *sealed;
    altered[at] ^= 1;
    EXPECT_FALSE(vault::open_bytes(k, n, altered, aad)) << "byte " << at;
  }
  auto other_aad = aad;
  other_aad.back() ^= 1;
  EXPECT_FALSE(vault::open_bytes(k, n, *sealed, other_aad));
  // Fifteen bytes are one short of a tag, so the call has to refuse by length before it can split
  // the input.
  EXPECT_FALSE(vault::open_bytes(k, n, std::span(*sealed).first(15), aad));
}

class SealedBlob : public testing::Test {
 protected:
  // user_ and gate_ are constructed before SetUp runs, so the settings folder is made for the
  // isolated user. TearDown runs before they are destroyed, which drops the loaded key while that
  // user is still current.
  void SetUp() override {
    test::fresh_settings_folder();
    test::reset_vault_session();
  }
  void TearDown() override { test::reset_vault_session(); }

  test::IsolatedUser user_;
  test::OpenGate gate_;
};

TEST_F(SealedBlob, RoundTripsTextUnderItsLabel) {
  // The text with a nul gives its length, 3 + 1 + 6 = 10, because a string built from the bare
  // literal would end at the nul.
  for (std::string plain : {std::string(), std::string("hello"), std::string("Grüße, 世界 🔒"),
                            std::string("nul\0inside", 10), std::string(5000, 'x')}) {
    for (std::string label : {"", "chats", "ラベル"}) {
      auto blob = vault::vault_seal(plain, label);
      ASSERT_TRUE(blob) << blob.error();
      EXPECT_EQ(blob->size(), vault::sealed_blob_size(plain.size()));
      auto opened = vault::vault_open(*blob, label);
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(*opened, plain);
    }
  }
}

// Long texts are sealed a piece at a time: whatever the length against the pieces, the blob's sealed part
// is what the cipher makes of the whole text in one go, under the blob's own nonce.
TEST_F(SealedBlob, LongTextsSealAsInOnePiece) {
  ASSERT_TRUE(vault::vault_seal("", ""));  // creates the key
  auto key = vault::keychain_get(vault::kVaultKeyItem);
  ASSERT_EQ(key.value.size(), 32u);
  // 49152 bytes divide evenly by 3 and by 16, so a piece of this size ends on both a Base64 group
  // and a cipher block. The lengths below fall one short of it, on it, one past it, and several
  // pieces on with a remainder.
  constexpr std::size_t kPiece = 3 * 16 * 1024;
  for (std::size_t n : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 7, std::size_t{300000}}) {
    std::string plain(n, '\0');
    // The letters repeat every 26 bytes and 49152 leaves 12 over, so the second piece starts with
    // 'm' rather than 'a'. A piece sealed twice or out of order would therefore change the result.
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
    auto blob = vault::vault_seal(plain, "chats");
    ASSERT_TRUE(blob) << n;
    auto parts = vault::parse_sealed_blob(*blob);
    ASSERT_TRUE(parts) << n;
    // The label is the cipher's associated data: "chats" counts as 5 bytes, without the
    // terminating nul.
    auto whole = vault::seal_bytes(std::span<const std::uint8_t, 32>(key.value.data(), 32),
                                   std::span<const std::uint8_t, 12>(parts->nonce.data(), 12),
                                   std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), n),
                                   std::span(reinterpret_cast<const std::uint8_t*>("chats"), 5));
    ASSERT_TRUE(whole);
    EXPECT_EQ(parts->sealed, *whole) << n;
    EXPECT_EQ(vault::vault_open(*blob, "chats"), plain) << n;
  }
}

TEST_F(SealedBlob, HasTheDocumentedShape) {
  auto empty = vault::vault_seal("", "x");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->starts_with("zqs1."));
  // The search starts at 5 to step over the dot that belongs to the prefix.
  const auto dot = empty->find('.', 5);
  EXPECT_EQ(dot, 5u + 16u);
  EXPECT_EQ(empty->size() - dot - 1, 24u);  // the tag alone

  for (std::size_t n : {0, 1, 2, 3, 4, 31, 32, 33, 1000}) {
    auto blob = vault::vault_seal(std::string(n, 'a'), "");
    ASSERT_TRUE(blob);
    // Prefix, nonce, dot, then four characters for every three bytes begun. With n = 31 there are
    // 47 sealed bytes, (31 + 18) / 3 = 16 groups, 64 characters, and 86 in total.
    EXPECT_EQ(blob->size(), 5 + 16 + 1 + 4 * ((n + 16 + 2) / 3)) << n;
  }
  // A fresh nonce every time.
  EXPECT_NE(*vault::vault_seal("same", "l"), *vault::vault_seal("same", "l"));
}

TEST_F(SealedBlob, OpensOnlyUnderItsOwnLabelAndUnaltered) {
  auto blob = vault::vault_seal("secret", "a");
  ASSERT_TRUE(blob);
  EXPECT_EQ(vault::vault_open(*blob, "b").error(), vault::kOpenFailed);
  EXPECT_EQ(vault::vault_open(*blob, "").error(), vault::kOpenFailed);
  // Opening again after the refusals above shows that neither a failed nor a successful opening
  // uses the blob up.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*vault::vault_open(*blob, "a"), "secret");

  // One character of the sealed data changed, the Base64 still canonical.
  std::string altered = *blob;
  // "secret" seals to 22 bytes, whose Base64 ends in padding. The second character lies far from
  // that end, so changing it alters data bits and leaves the padding valid; the choice between A
  // and B guarantees a real change.
  altered[blob->find('.', 5) + 2] = altered[blob->find('.', 5) + 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(vault::vault_open(altered, "a").error(), vault::kOpenFailed);
  // Another nonce.
  std::string other_nonce = *blob;
  other_nonce[6] = other_nonce[6] == 'A' ? 'B' : 'A';
  EXPECT_EQ(vault::vault_open(other_nonce, "a").error(), vault::kOpenFailed);
  // No room for a tag.
  EXPECT_EQ(vault::vault_open(blob->substr(0, 22), "a").error(), vault::kOpenFailed);
}

TEST_F(SealedBlob, RefusesDecryptedBytesThatAreNotUtf8) {
  ASSERT_TRUE(vault::vault_seal("", ""));  // creates the key
  auto key = vault::keychain_get(vault::kVaultKeyItem);
  ASSERT_EQ(key.value.size(), 32u);
  const std::uint8_t nonce[12] = {1, 2, 3};
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is a
  // plain '('.
  const std::uint8_t invalid[] = {'o', 'k', 0xC3, 0x28};
  // Sealing with the vault's own key and empty associated data, which matches the label "", makes
  // the tag verify. What is left to refuse the blob is the check of the decrypted text.
  auto sealed =
      vault::seal_bytes(std::span<const std::uint8_t, 32>(key.value.data(), 32), nonce, invalid, {});
  ASSERT_TRUE(sealed);
  const std::string blob = "zqs1." + base::base64_encode(nonce) + "." + base::base64_encode(*sealed);
  EXPECT_EQ(vault::vault_open(blob, "").error(), vault::kOpenFailed);
}

// The format checks come before the lock and the gate: a locked vault still tells a malformed blob apart,
// and answers "locked" only for a well-formed one.
TEST_F(SealedBlob, ChecksTheFormatBeforeTheVaultIsAsked) {
  auto good = vault::vault_seal("x", "l");
  ASSERT_TRUE(good);
  const std::string nonce16 = good->substr(5, 16);
  const std::string data = good->substr(22);
  // Eleven bytes also encode to 16 characters, the last being padding, so this nonce has the right
  // text length and is wrong only once decoded. Thirteen bytes encode to 20.
  const std::string nonce11 = base::base64_encode(std::vector<std::uint8_t>(11, 9));
  const std::string nonce13 = base::base64_encode(std::vector<std::uint8_t>(13, 9));
  struct Case {
    std::string blob;
    std::string_view expected;
  };
  // The first five fail on the prefix, which is matched exactly, dot included. With the prefix
  // right, a fault further on counts as malformed: "x" seals to 17 bytes, so its Base64 ends in
  // one '=' that may not be missing, and '-' and '_' belong to the URL alphabet, not this one.
  const Case cases[] = {
      {"", vault::kNotASealedBlob},
      {"zqs1", vault::kNotASealedBlob},
      {"ZQS1." + nonce16 + "." + data, vault::kNotASealedBlob},
      {"zqs2." + nonce16 + "." + data, vault::kNotASealedBlob},
      {" zqs1." + nonce16 + "." + data, vault::kNotASealedBlob},
      {"zqs1.", vault::kMalformedSealedBlob},
      {"zqs1." + nonce16, vault::kMalformedSealedBlob},
      {"zqs1." + nonce11 + "." + data, vault::kMalformedSealedBlob},
      {"zqs1." + nonce13 + "." + data, vault::kMalformedSealedBlob},
      {"zqs1." + nonce16 + "." + data.substr(0, data.size() - 1),
       vault::kMalformedSealedBlob},  // padding cut
      {"zqs1." + nonce16 + "." + data + " ", vault::kMalformedSealedBlob},
      {"zqs1." + nonce16 + "." + data + "\n", vault::kMalformedSealedBlob},
      {"zqs1." + nonce16 + ".-" + data.substr(1), vault::kMalformedSealedBlob},
      {"zqs1." + nonce16 + "._" + data.substr(1), vault::kMalformedSealedBlob},
      {"zqs1." + nonce16 + "." + data + ".", vault::kMalformedSealedBlob},
      {"zqs1.." + nonce16 + "." + data, vault::kMalformedSealedBlob},
      {*good, vault::kLocked},
      // Well-formed: that it is shorter than a tag shows only once it is opened.
      {"zqs1." + nonce16 + ".", vault::kLocked},
  };
  // Lock the vault: a sealed key on disk, and the plain one gone from memory and from disk.
  ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, std::string(80, 's')));
  vault::keychain_delete(vault::kVaultKeyItem);
  // The vault_seal at the top left the key loaded in the session. Without this reset the
  // well-formed blobs would be tried against that key instead of answering kLocked.
  test::reset_vault_session();
  for (const Case& c : cases) {
    auto answer = vault::vault_open(c.blob, "l");
    ASSERT_FALSE(answer.has_value()) << c.blob;
    EXPECT_EQ(answer.error(), c.expected) << c.blob;
  }
  // Sealing has to refuse too: a new key made here would stand beside the sealed one.
  EXPECT_EQ(vault::vault_seal("x", "l").error(), vault::kLocked);
}

TEST_F(SealedBlob, TheGateRefusesEvenWithTheKeyLoaded) {
  auto blob = vault::vault_seal("x", "l");
  ASSERT_TRUE(blob);
  // The key is loaded by now, so the refusals below come from the gate and not from a key that
  // could not be had.
  gate_.kill_sweeper();
  EXPECT_EQ(vault::vault_seal("x", "l").error(), vault::kCrashSweeperNotRunning);
  EXPECT_EQ(vault::vault_open(*blob, "l").error(), vault::kCrashSweeperNotRunning);
}

}  // namespace
