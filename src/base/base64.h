// Base64 in the two forms that cross the page boundary: standard with "=" padding, accepted only in
// canonical form, and unpadded Base64url for random tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the standard encoding to `out`, which grows once, by exactly its size.
void base64_encode_append(std::string& out, std::span<const std::uint8_t> bytes);
// Only the canonical encoding is accepted: padding present and correct, no white space, and the unused
// low bits of the last character zero. Any other text answers nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Unpadded Base64url, canonical form only.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// Length of the standard encoding of `n` bytes.
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

}  // namespace base
