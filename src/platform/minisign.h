// Minisign signatures: Ed25519 signatures over a file (or over its BLAKE2b-512 hash) in the published
// text format, with a trusted comment that a second, global signature binds to the first.
//
// Public-key file:  "untrusted comment: <text>" line, then the Base64 of "Ed" + 8-byte key id + 32-byte
//                   Ed25519 public key.
// Signature file:   "untrusted comment: <text>" line; the Base64 of the algorithm ("Ed": the file itself
//                   is signed, "ED": its BLAKE2b-512 hash is) + 8-byte key id + 64-byte signature;
//                   "trusted comment: <text>" line; the Base64 of the global signature, an Ed25519
//                   signature over the 64 signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignError : std::uint8_t {
  bad_public_key,       // the key file is not a comment line and an "Ed" key line
  bad_signature_file,   // the signature file's lines or their Base64 are not in the format
  unknown_algorithm,    // the signature is neither "Ed" nor "ED"
  wrong_key_id,         // the signature was made with another key
  bad_signature,        // the signature does not verify over the data
  bad_trusted_comment,  // the global signature does not verify over the trusted comment
};

// A short name for diagnostics and tests ("wrong_key_id", ...).
std::string_view minisign_error_name(MinisignError error);

// Reads a public-key file's text. A final line break and carriage returns at line ends are accepted.
std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view file_text);

// Verifies `data` against a signature file's text and answers the trusted comment (without its
// "trusted comment: " prefix) once both signatures hold.
std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          std::string_view signature_file_text,
                                                          std::span<const std::uint8_t> data);

}  // namespace platform
