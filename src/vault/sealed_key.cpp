/*
 * Turns the vault key held in a secret page into a storable record and back. Sealing encrypts a
 * fixed check value and then the vault key under the page's wrap secret, each with its own nonce
 * and with associated data built from the record's own header, name and challenge. Those fields
 * must therefore be final before either encryption and come back byte for byte before opening.
 * Encoding and parsing are mirror images over one byte layout, so a change to either, or to the
 * label texts, makes stored records unreadable.
 */
#include "vault/sealed_key.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/secure.h"
#include "base/utf8.h"
#include "vault/vault.h"

namespace vault {
namespace {

// Fixed for the life of the product: every stored record depends on these texts.
// The check value, 32 ASCII bytes.
constexpr std::string_view kCheckValue = "Brimla vault lock check value v1";
// seal_vault_key views this text as a fixed span of 32 bytes, so a shorter one would be read past
// its end.
static_assert(kCheckValue.size() == 32);
// The label of the associated data: a 13-character prefix, the purpose word, a 3-character suffix.
constexpr std::string_view kLabelPrefix = "brimla-vault-";
constexpr std::string_view kLabelSuffix = "-v1";
static_assert(kLabelPrefix.size() == 13 && kLabelSuffix.size() == 3);

// The name's length is stored in a single byte, both in the record and in the associated data.
constexpr std::size_t kMaxNameBytes = 255;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Grows then copies: GCC 12 at -O3 misreads a range insert into a reserved vector as an overflow.
void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  // An offset is kept rather than a pointer, because the resize may move the buffer.
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  if (!bytes.empty()) std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

// Low byte first: 300 (0x012C) is written as 2C 01. The value must fit 16 bits, which
// encode_sealed_key checks beforehand.
void append_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Reads the record front to back; every read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    // Comparing with what is left avoids the overflow that at_ + n could have; at_ never passes
    // the size, so the subtraction cannot wrap. A failed read leaves the position where it was.
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  template <std::size_t N>
  bool take(std::array<std::uint8_t, N>& out) {
    std::span<const std::uint8_t> got;
    if (!take(N, got)) return false;
    std::copy(got.begin(), got.end(), out.begin());
    return true;
  }
  bool take_u16(std::size_t& out) {
    std::span<const std::uint8_t> got;
    if (!take(2, got)) return false;
    out = static_cast<std::size_t>(got[0]) | static_cast<std::size_t>(got[1]) << 8;
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The length is checked against the remaining bytes before anything is copied, so a false length
// cannot cause a large allocation.
bool take_ciphertext(Reader& reader, std::array<std::uint8_t, kNonceSize>& nonce,
                     std::vector<std::uint8_t>& ciphertext) {
  std::size_t length = 0;
  std::span<const std::uint8_t> bytes;
  if (!reader.take(nonce) || !reader.take_u16(length) || !reader.take(length, bytes)) return false;
  ciphertext.assign(bytes.begin(), bytes.end());
  return true;
}

std::span<const std::uint8_t, 32> wrap_secret_of(platform::SecretPage page) {
  return std::span<const std::uint8_t, 32>(page.data() + kWrapSecretOffset, kWrapSecretSize);
}

}  // namespace

std::string credential_name_from(std::span<const std::uint8_t, kCredentialNameRandomBytes> random) {
  std::string name(kCredentialNamePrefix);
  // Two digits for each byte, with a leading zero (0x0A gives "0a"), keep the name at 13 + 12 = 25
  // characters.
  for (std::uint8_t b : random) name += fmt::format("{:02x}", b);
  return name;
}

std::string make_credential_name() {
  std::array<std::uint8_t, kCredentialNameRandomBytes> random{};
  platform::fill_random(random);
  return credential_name_from(random);
}

std::vector<std::uint8_t> sealed_key_aad(SealPurpose purpose, const SealedKey& record) {
  std::vector<std::uint8_t> aad;
  aad.reserve(kLabelPrefix.size() + 4 + kLabelSuffix.size() + 3 + record.name.size() + kChallengeSize);
  append(aad, bytes_of(kLabelPrefix));
  // Different words keep the two ciphertexts from standing in for each other: one moved into the
  // other's place fails its tag.
  append(aad, bytes_of(purpose == SealPurpose::check ? "test" : "key"));
  append(aad, bytes_of(kLabelSuffix));
  aad.push_back(record.version);
  aad.push_back(record.kind);
  aad.push_back(static_cast<std::uint8_t>(record.name.size()));
  append(aad, bytes_of(record.name));
  append(aad, record.challenge);
  return aad;
}

std::optional<std::vector<std::uint8_t>> encode_sealed_key(const SealedKey& record) {
  if (record.name.size() > kMaxNameBytes || record.check_ciphertext.size() > 0xFFFF ||
      record.key_ciphertext.size() > 0xFFFF) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // 63 is the fixed part: 3 header bytes, the 32-byte challenge, and twice a 12-byte nonce with a
  // 2-byte length. With a 25-byte name and two 48-byte ciphertexts the record takes 184 bytes.
  out.reserve(63 + record.name.size() + record.check_ciphertext.size() + record.key_ciphertext.size());
  out.push_back(record.version);
  out.push_back(record.kind);
  out.push_back(static_cast<std::uint8_t>(record.name.size()));
  append(out, bytes_of(record.name));
  append(out, record.challenge);
  append(out, record.check_nonce);
  append_u16(out, record.check_ciphertext.size());
  append(out, record.check_ciphertext);
  append(out, record.key_nonce);
  append_u16(out, record.key_ciphertext.size());
  append(out, record.key_ciphertext);
  return out;
}

// Moving a record copies its challenge array, so the source's destructor still has bytes to clear.
SealedKey::~SealedKey() {
  base::zeroize_string(name);
  base::zeroize_bytes(check_ciphertext);
  base::zeroize_bytes(key_ciphertext);
  base::secure_zero(challenge.data(), challenge.size());
}

std::optional<SealedKey> parse_sealed_key(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  SealedKey record;
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> name;
  if (!reader.take(3, header)) return std::nullopt;
  record.version = header[0];
  record.kind = header[1];
  // Kind 2 is accepted although seal_vault_key writes kind 1; the byte is kept as read because the
  // associated data includes it.
  if (record.version != SealedKey::kVersion || (record.kind != 1 && record.kind != 2)) return std::nullopt;
  if (!reader.take(header[2], name)) return std::nullopt;
  record.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  if (!base::is_valid_utf8(record.name)) return std::nullopt;
  // The reads must follow the order in which encode_sealed_key writes. Ciphertext lengths are not
  // judged here: one shorter than a tag parses, and open_bytes then refuses it.
  if (!reader.take(record.challenge) ||
      !take_ciphertext(reader, record.check_nonce, record.check_ciphertext) ||
      !take_ciphertext(reader, record.key_nonce, record.key_ciphertext) || !reader.at_end()) {
    return std::nullopt;
  }
  return record;
}

bool wrap_vault_key(std::span<const std::uint8_t, 32> wrap_secret, std::span<const std::uint8_t, 32> plain,
                    std::span<const std::uint8_t> aad, std::array<std::uint8_t, kNonceSize>& nonce,
                    std::vector<std::uint8_t>& ciphertext) {
  // Both wraps of a record use the same secret, and GCM breaks down if a nonce repeats under one
  // key, so each call draws its own.
  platform::fill_random(nonce);
  auto sealed = seal_bytes(wrap_secret, nonce, plain, aad);
  if (!sealed) return false;
  ciphertext = std::move(*sealed);
  return true;
}

std::expected<SealedKey, std::string> seal_vault_key(
    platform::SecretPage page, std::string_view name,
    std::span<const std::uint8_t, kChallengeSize> challenge) {
  // The answer starts as the error for a long name and there is no early return, so the zeroing at
  // the end is reached on that path too.
  std::expected<SealedKey, std::string> answer = std::unexpected(std::string(kCredentialNameTooLong));
  if (name.size() <= kMaxNameBytes) {
    SealedKey record;
    record.name = std::string(name);
    std::copy(challenge.begin(), challenge.end(), record.challenge.begin());
    const auto secret = wrap_secret_of(page);
    const bool wrapped =
        wrap_vault_key(secret, std::span<const std::uint8_t, 32>(bytes_of(kCheckValue).data(), 32),
                       sealed_key_aad(SealPurpose::check, record), record.check_nonce,
                       record.check_ciphertext) &&
        wrap_vault_key(secret, vault_key_bytes(page), sealed_key_aad(SealPurpose::key, record),
                       record.key_nonce, record.key_ciphertext);
    if (wrapped) {
      answer = std::move(record);
    } else {
      answer = std::unexpected(std::string(kWrapFailed));
    }
  }
  // The secret is used up here: sealing again needs it put back into the page first.
  base::secure_zero(page.data() + kWrapSecretOffset, kWrapSecretSize);
  platform::scrub_stack_and_registers();
  return answer;
}

bool unwrap_vault_key(platform::SecretPage page, const SealedKey& record) {
  const auto secret = wrap_secret_of(page);
  auto check = open_bytes(secret, record.check_nonce, record.check_ciphertext,
                          sealed_key_aad(SealPurpose::check, record));
  // The size is compared first so that memcmp cannot read past a shorter plain text.
  if (!check || check->size() != kCheckValue.size() ||
      std::memcmp(check->data(), kCheckValue.data(), kCheckValue.size()) != 0) {
    return false;
  }
  auto key =
      open_bytes(secret, record.key_nonce, record.key_ciphertext, sealed_key_aad(SealPurpose::key, record));
  // A ciphertext of another length can still carry a valid tag, so the size is checked before the
  // fixed-size copy; 48 sealed bytes give the 32 expected. The page is written only after both
  // openings succeed.
  if (!key || key->size() != kVaultKeySize) return false;
  std::memcpy(vault_key_bytes(page).data(), key->data(), kVaultKeySize);
  return true;  // `key`, the only copy outside the page, is zeroed as it goes
}

}  // namespace vault
