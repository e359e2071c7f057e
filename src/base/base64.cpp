/*
 * Converts bytes to Base64 text and back with one encoder and one decoder, shared by the padded
 * standard form and the unpadded URL form; the public functions only choose the alphabet or table
 * and the padding. Decoding first settles the length of the last partial group, then decodes the
 * full groups into a presized buffer, and the tail last.
 */
#include "base/base64.h"

#include <array>

namespace base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: a character's byte leads to its 6-bit value, any other byte to -1, so that
// a sign test finds a bad character.
constexpr std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse(kStandard);
constexpr auto kUrlReverse = reverse(kUrl);

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve(base64_encoded_size(in.size()));
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, cut into four digits from the top: 4D 61 6E gives 19, 22, 5 and
    // 46, written "TWFu".
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte gives two digits, two give three. The missing low bits are written as zero,
  // which decode insists on.
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const std::array<std::int8_t, 256>& table,
                                                bool padded) {
  std::size_t tail = 0;  // characters in the last, partial group
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Only padding at the very end is removed; an "=" anywhere else meets -1 in the table and is
    // refused.
    if (text.ends_with("==")) {
      text.remove_suffix(2);
      tail = 2;
    } else if (text.ends_with("=")) {
      text.remove_suffix(1);
      tail = 3;
    }
  } else {
    tail = text.size() % 4;
    // A single character carries 6 bits, less than a byte, so no input encodes to such a length.
    if (tail == 1) return std::nullopt;
  }
  std::size_t full = (text.size() - tail) / 4;
  std::vector<std::uint8_t> out;
  out.reserve(full * 3 + 2);
  out.resize(full * 3);
  // Plain pointers and one check per group: page files of hundreds of megabytes pass through here, also
  // in unoptimised builds.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::int8_t* digits = table.data();
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < full; ++g, in += 4, o += 3) {
    const int a = digits[in[0]], b = digits[in[1]], c = digits[in[2]], d = digits[in[3]];
    // A -1 in any of the four makes the OR negative.
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  auto value = [&](char ch) { return table[static_cast<unsigned char>(ch)]; };
  if (tail > 0) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < tail; ++k) {
      auto d = value(text[full * 4 + k]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Two digits hold 12 bits, 8 of them data. "TQ" is 19 and 16, so v is 1232 and v >> 4 is 77,
    // the byte 4D; "TR" leaves a spare bit set and is refused.
    if (tail == 2) {
      if ((v & 0xF) != 0) return std::nullopt;  // bits past the last byte must be zero
      out.push_back(static_cast<std::uint8_t>(v >> 4));
    } else {
      if ((v & 0x3) != 0) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(v >> 10));
      out.push_back(static_cast<std::uint8_t>(v >> 2));
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandardReverse, true);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlReverse, false);
}

}  // namespace base
