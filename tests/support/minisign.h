// Minisign key pairs and signatures made by the minisign tool itself, so that the verifier is checked
// against the format as the tool writes it rather than against our own reading of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace test {

struct MinisignKey {
  std::filesystem::path secret_key_file;
  std::string public_key_file;  // the text of the public-key file

  // Standard Base64 of the public-key file's text: the form of the update public key setting.
  std::string public_key_setting() const;
};

// A new key pair without a password, its files in `folder`. Throws when the tool fails.
MinisignKey make_minisign_key(const std::filesystem::path& folder);

// The text of the signature file of `data`: prehashed ("ED"), or the legacy form over the data itself
// ("Ed") with `legacy`. The tool writes its own trusted comment unless one is given. Throws when the tool
// fails.
std::string minisign_sign(const MinisignKey& key, std::span<const std::uint8_t> data, bool legacy = false,
                          const std::optional<std::string>& trusted_comment = std::nullopt);
std::string minisign_sign(const MinisignKey& key, std::string_view data, bool legacy = false,
                          const std::optional<std::string>& trusted_comment = std::nullopt);

}  // namespace test
