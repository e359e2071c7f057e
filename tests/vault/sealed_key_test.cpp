/*
 * Checks how the vault key is sealed under a wrap secret and opened again, with both held in fixed
 * slots of one locked page. sealed_record fills the slots and seals; open_record clears the key
 * slot, sets the secret and unwraps, so a key that comes back can only come from the record. Both
 * write to the same memory, so a test must check what one call left there before it makes the
 * next.
 */
#include "vault/sealed_key.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vault/vault.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One locked page for the whole test binary: a process has only eight of them.
platform::SecretPage test_page() {
  static platform::SecretPage page = *platform::alloc_locked_secret_page();
  return page;
}

void fill(platform::SecretPage page, std::size_t offset, std::uint8_t value) {
  std::fill_n(page.data() + offset, 32, value);
}

bool is_zero(platform::SecretPage page, std::size_t offset) {
  return std::all_of(page.data() + offset, page.data() + offset + 32, [](std::uint8_t b) { return b == 0; });
}

std::array<std::uint8_t, vault::kChallengeSize> challenge_of(std::uint8_t seed) {
  std::array<std::uint8_t, vault::kChallengeSize> challenge{};
  // Consecutive values that wrap past 255: seed 5 gives 5 to 36. No two positions are equal, so a
  // challenge copied with a shift would show.
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(seed + i);
  return challenge;
}

// A record sealed over the key 0x11.. with the wrap secret 0x22...
vault::SealedKey sealed_record(std::string_view name = "Brimla vault 0a1b2c3d4e5f") {
  auto page = test_page();
  fill(page, vault::kVaultKeyOffset, 0x11);
  fill(page, vault::kWrapSecretOffset, 0x22);
  auto record = vault::seal_vault_key(page, name, challenge_of(5));
  EXPECT_TRUE(record) << record.error();
  return *record;
}

// Opens `record` with the wrap secret 0x22.. into a cleared key; answers the key bytes or nothing.
std::optional<Bytes> open_record(const vault::SealedKey& record, std::uint8_t secret = 0x22) {
  auto page = test_page();
  fill(page, vault::kVaultKeyOffset, 0);
  fill(page, vault::kWrapSecretOffset, secret);
  const bool opened = vault::unwrap_vault_key(page, record);
  if (!opened) {
    // A refused record must leave the cleared slot as it was, with no part of a key in it.
    EXPECT_TRUE(is_zero(page, vault::kVaultKeyOffset));
    return std::nullopt;
  }
  // This reads from the start of the page, so it relies on kVaultKeyOffset being 0.
  return Bytes(page.data(), page.data() + 32);
}

TEST(CredentialName, IsThePrefixAndTwelveLowerCaseHexDigits) {
  const std::array<std::uint8_t, 6> bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  EXPECT_EQ(vault::credential_name_from(bytes), "Brimla vault 0a1b2c3d4e5f");
  const std::string made = vault::make_credential_name();
  // The prefix has 13 characters and each of the six bytes gives two digits; 0x0a above keeps its
  // leading zero.
  ASSERT_EQ(made.size(), 25u);
  EXPECT_TRUE(made.starts_with("Brimla vault "));
  EXPECT_TRUE(std::all_of(made.begin() + 13, made.end(),
                          [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_NE(made, vault::make_credential_name());
}

TEST(SealedKey, SealingWritesTheTableLayoutAndZeroesTheWrapSecret) {
  const auto record = sealed_record();
  EXPECT_TRUE(is_zero(test_page(), vault::kWrapSecretOffset));
  const Bytes bytes = *vault::encode_sealed_key(record);
  const std::size_t n = record.name.size();
  // 63 is 3 header bytes, 32 of challenge, two 12-byte nonces and two 2-byte lengths; each
  // ciphertext is 32 bytes and a 16-byte tag. With the 25-byte name the record has 184 bytes, and
  // the lengths are at 72 and 134.
  ASSERT_EQ(bytes.size(), 63 + n + 48 + 48);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[2], n);
  EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 3 + n), record.name);
  EXPECT_TRUE(std::equal(record.challenge.begin(), record.challenge.end(), bytes.begin() + 3 + n));
  EXPECT_EQ(bytes[47 + n], 48);  // c1, little-endian
  EXPECT_EQ(bytes[48 + n], 0);
  EXPECT_EQ(bytes[61 + n + 48], 48);  // c2
  // One wrap secret encrypts both texts, so an equal nonce would be used twice under the same key.
  EXPECT_NE(record.check_nonce, record.key_nonce);
  EXPECT_EQ(vault::parse_sealed_key(bytes), record);
  EXPECT_EQ(open_record(record), Bytes(32, 0x11));
}

TEST(SealedKey, ReaderRefusesEveryMalformedRecord) {
  const Bytes good = *vault::encode_sealed_key(sealed_record());
  const std::size_t n = good[2];
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // The valid record has 184 bytes. Cut to 10 it holds 7 of the name's 25 bytes; a first length of
  // 255 asks for more than the 110 bytes behind it; the last two cases leave the second length at
  // 48 with 47 or 49 bytes to read.
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"two bytes", [](Bytes& b) { b.resize(2); }},
      {"version 2", [](Bytes& b) { b[0] = 2; }},
      {"version 0", [](Bytes& b) { b[0] = 0; }},
      {"kind 0", [](Bytes& b) { b[1] = 0; }},
      {"kind 3", [](Bytes& b) { b[1] = 3; }},
      {"a name past the end", [](Bytes& b) { b.resize(10); }},
      {"a name that is not UTF-8", [](Bytes& b) { b[3] = 0xFF; }},
      {"the challenge cut", [n](Bytes& b) { b.resize(3 + n + 31); }},
      {"the first length past the end", [n](Bytes& b) { b[47 + n] = 0xFF; }},
      {"the second ciphertext one byte short", [](Bytes& b) { b.pop_back(); }},
      {"one trailing byte", [](Bytes& b) { b.push_back(0); }},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.change(bytes);
    EXPECT_EQ(vault::parse_sealed_key(bytes), std::nullopt) << c.what;
  }
  // Short ciphertexts parse; they fail only when opened.
  Bytes shorter = good;
  // A second length of 0 and a cut right behind it, at 136 bytes, agree with each other, so the
  // reader has nothing to refuse. The empty ciphertext has no tag, which only the unwrap notices.
  shorter[61 + n + 48] = 0;
  shorter.resize(63 + n + 48);
  auto parsed = vault::parse_sealed_key(shorter);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(open_record(*parsed), std::nullopt);
}

// Every field the associated data covers binds the record; a wrong secret opens nothing.
TEST(SealedKey, OpensOnlyAsItWasSealed) {
  const auto record = sealed_record();
  struct Case {
    const char* what;
    std::function<void(vault::SealedKey&)> change;
  };
  // The changed check value leaves the key ciphertext intact, and the changed key tag leaves the
  // check intact, so the unwrap has to insist on both. The last name digit is "f" when sealed, so
  // "e" is a real change.
  const Case cases[] = {
      {"kind 2", [](vault::SealedKey& r) { r.kind = 2; }},
      {"another name", [](vault::SealedKey& r) { r.name.back() = 'e'; }},
      {"another challenge", [](vault::SealedKey& r) { r.challenge[31] ^= 1; }},
      {"a changed check value", [](vault::SealedKey& r) { r.check_ciphertext[0] ^= 1; }},
      {"a changed key tag", [](vault::SealedKey& r) { r.key_ciphertext.back() ^= 1; }},
      {"the nonces swapped", [](vault::SealedKey& r) { std::swap(r.check_nonce, r.key_nonce); }},
      {"the ciphertexts swapped",
       [](vault::SealedKey& r) { std::swap(r.check_ciphertext, r.key_ciphertext); }},
  };
  for (const Case& c : cases) {
    vault::SealedKey changed = record;
    c.change(changed);
    EXPECT_EQ(open_record(changed), std::nullopt) << c.what;
  }
  EXPECT_EQ(open_record(record, 0x23), std::nullopt);
}

TEST(SealedKey, KindTwoOpensWhenSealedAsKindTwo) {
  auto page = test_page();
  vault::SealedKey record;
  // seal_vault_key writes kind 1, so this record is put together by hand. Kind, name and challenge
  // must be set before the wraps, because sealed_key_aad reads them.
  record.kind = 2;
  record.name = "Brimla vault 000000000000";
  record.challenge = challenge_of(9);
  fill(page, vault::kWrapSecretOffset, 0x22);
  const std::array<std::uint8_t, 32> check = [] {
    std::array<std::uint8_t, 32> text{};
    // Exactly 32 characters, so it fills the array; a longer text would be copied past its end.
    const std::string_view value = "Brimla vault lock check value v1";
    std::copy(value.begin(), value.end(), text.begin());
    return text;
  }();
  // Only the first byte is 0x44; the other 31 are zero.
  const std::array<std::uint8_t, 32> key{0x44};
  const auto secret = std::span<const std::uint8_t, 32>(page.data() + vault::kWrapSecretOffset, 32);
  ASSERT_TRUE(vault::wrap_vault_key(secret, check, vault::sealed_key_aad(vault::SealPurpose::check, record),
                                    record.check_nonce, record.check_ciphertext));
  ASSERT_TRUE(vault::wrap_vault_key(secret, key, vault::sealed_key_aad(vault::SealPurpose::key, record),
                                    record.key_nonce, record.key_ciphertext));
  auto parsed = vault::parse_sealed_key(*vault::encode_sealed_key(record));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(open_record(*parsed), Bytes(key.begin(), key.end()));
  parsed->kind = 1;
  EXPECT_EQ(open_record(*parsed), std::nullopt);
}

TEST(SealedKey, TheAssociatedDataIsLabelHeaderNameAndChallenge) {
  vault::SealedKey record;
  record.kind = 2;
  record.name = "ab";
  record.challenge = challenge_of(0);
  Bytes expected;
  for (char c : std::string_view("brimla-vault-key-v1")) expected.push_back(static_cast<std::uint8_t>(c));
  // Version 1, kind 2, name length 2, then the name. With the 19-byte label and the 32-byte
  // challenge that makes 56 bytes.
  expected.insert(expected.end(), {1, 2, 2, 'a', 'b'});
  expected.insert(expected.end(), record.challenge.begin(), record.challenge.end());
  EXPECT_EQ(vault::sealed_key_aad(vault::SealPurpose::key, record), expected);
  // The label differs by purpose, so a check ciphertext cannot pass for the key one, or the
  // reverse.
  const Bytes check = vault::sealed_key_aad(vault::SealPurpose::check, record);
  EXPECT_EQ(std::string(check.begin(), check.begin() + 20), "brimla-vault-test-v1");
}

TEST(SealedKey, ANameOf256BytesIsTooLongAndTheSecretIsStillZeroed) {
  auto page = test_page();
  fill(page, vault::kWrapSecretOffset, 0x22);
  // The record has one byte for the name length: 255 is the most it can hold, and 256 would wrap
  // to 0.
  auto record = vault::seal_vault_key(page, std::string(256, 'n'), challenge_of(1));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "credential name too long");
  EXPECT_TRUE(is_zero(page, vault::kWrapSecretOffset));
  fill(page, vault::kWrapSecretOffset, 0x22);
  EXPECT_TRUE(vault::seal_vault_key(page, std::string(255, 'n'), challenge_of(1)));
}

}  // namespace
