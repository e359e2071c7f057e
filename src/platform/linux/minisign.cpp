/*
 * Checks minisign signatures with OpenSSL's Ed25519. A key file is parsed into a key id and a key,
 * which verify_minisign() then holds against the text of a signature file and the signed data. It
 * checks the layout, algorithm and key id first, then the signature of the data, and last the
 * global signature that covers the trusted comment. The comment is returned only when all of these
 * pass; the untrusted comment lines are checked for their prefix and otherwise ignored.
 */
#include "platform/minisign.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.h"

namespace platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSignatureSize = 64;
// Decoded sizes: two algorithm letters, the key id and the key make 2 + 8 + 32 = 42 bytes; a
// signature line has 2 + 8 + 64 = 74.
constexpr std::size_t kKeyLineSize = 2 + kKeyIdSize + 32;
constexpr std::size_t kSignatureLineSize = 2 + kKeyIdSize + kSignatureSize;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The file's lines, each without its line break (and a carriage return before it). One final line
// break is allowed; an empty line anywhere else is kept, so that it fails the caller's format.
std::vector<std::string_view> split_lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  // The lines are views into the caller's text and must not outlive it.
  std::vector<std::string_view> lines;
  // "a\n\nb\n" gives "a", "" and "b". Empty text gives one empty line, so the result has at least
  // one element.
  for (;;) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Insists on the exact size, so that callers can index and copy fixed ranges of the result without
// further checks.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base::base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call returns 0 for a signature that does not match and may return other values for errors,
  // so only exactly 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// A failed hash gives nullopt, which verify_minisign() reports as a bad signature.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::string_view minisign_error_name(MinisignError error) {
  switch (error) {
    case MinisignError::bad_public_key:
      return "bad_public_key";
    case MinisignError::bad_signature_file:
      return "bad_signature_file";
    case MinisignError::unknown_algorithm:
      return "unknown_algorithm";
    case MinisignError::wrong_key_id:
      return "wrong_key_id";
    case MinisignError::bad_signature:
      return "bad_signature";
    case MinisignError::bad_trusted_comment:
      return "bad_trusted_comment";
  }
  // Reached only by a value outside the enumeration. With no default case, the compiler can warn
  // when a new error lacks a name.
  return "unknown";
}

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(MinisignError::bad_public_key);
  }
  auto bytes = decode_line(lines[1], kKeyLineSize);
  // The size check in decode_line() comes first and makes these two reads valid. A key has only
  // the "Ed" form; "ED" occurs in signatures alone.
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(MinisignError::bad_public_key);
  MinisignPublicKey key;
  // The id is bytes 2 to 9 of the decoded line, and the key is bytes 10 to 41.
  std::copy_n(bytes->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          std::string_view signature_file_text,
                                                          std::span<const std::uint8_t> data) {
  auto lines = split_lines(signature_file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(MinisignError::bad_signature_file);
  }
  auto line = decode_line(lines[1], kSignatureLineSize);
  auto global = decode_line(lines[3], kSignatureSize);
  if (!line || !global) return std::unexpected(MinisignError::bad_signature_file);

  // The case of the second letter decides what was signed: "ED" means the BLAKE2b-512 digest of
  // the data, "Ed" the data itself.
  const bool prehashed = (*line)[0] == 'E' && (*line)[1] == 'D';
  const bool pure = (*line)[0] == 'E' && (*line)[1] == 'd';
  if (!prehashed && !pure) return std::unexpected(MinisignError::unknown_algorithm);
  // The id is no proof of anything; it gives a mismatched key an error of its own before the
  // signature is checked.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), line->begin() + 2)) {
    return std::unexpected(MinisignError::wrong_key_id);
  }
  // A view into the decoded line, which has to stay alive until the global message below is built.
  const std::span<const std::uint8_t> signature(line->data() + 2 + kKeyIdSize, kSignatureSize);

  bool signed_ok = false;
  if (prehashed) {
    auto digest = blake2b512(data);
    signed_ok = digest && ed25519_verify(key, signature, *digest);
  } else {
    signed_ok = ed25519_verify(key, signature, data);
  }
  if (!signed_ok) return std::unexpected(MinisignError::bad_signature);

  // The global signature covers the file signature and the trusted comment together, so that neither
  // can be moved to another signature file.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The 64 raw signature bytes come first, then the comment without its prefix or line break: a
  // 10-byte comment makes a 74-byte message.
  std::vector<std::uint8_t> message(signature.begin(), signature.end());
  message.insert(message.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, *global, message)) return std::unexpected(MinisignError::bad_trusted_comment);
  return std::string(comment);
}

}  // namespace platform
