#include "base/base64.h"

#include <array>
#include <cstring>

namespace base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit value, in memory order: one table look-up per half of a group.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable pairs(std::string_view alphabet) {
  PairTable table{};
  for (std::size_t v = 0; v < 4096; ++v) table[v] = {alphabet[v >> 6], alphabet[v & 63]};
  return table;
}

// For each character, its 6-bit value already shifted into place for each of the four positions of a
// group, so that a group decodes to the OR of four look-ups. A character outside the alphabet sets bit
// 24, which no valid group has: one test per group, or one for a whole run of groups.
constexpr std::uint32_t kBad = 1u << 24;
using DigitTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr DigitTables digits(std::string_view alphabet) {
  DigitTables tables{};
  for (auto& table : tables) table.fill(kBad);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    for (std::size_t position = 0; position < 4; ++position)
      tables[position][c] = static_cast<std::uint32_t>(i) << (18 - 6 * position);
  }
  return tables;
}

constexpr PairTable kStandardPairs = pairs(kStandard);
constexpr PairTable kUrlPairs = pairs(kUrl);
constexpr DigitTables kStandardDigits = digits(kStandard);
constexpr DigitTables kUrlDigits = digits(kUrl);

std::size_t encoded_size(std::size_t n, bool pad) { return pad ? base64_encoded_size(n) : (n * 4 + 2) / 3; }

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, const PairTable& table,
                   bool pad) {
  std::string out;
  const std::size_t size = encoded_size(in.size(), pad);
  // The operation is handed the block's capacity by this library, which may exceed the size asked for.
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* const full_end = p + in.size() / 3 * 3;
    for (; p != full_end; p += 3, o += 4) {
      const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      std::memcpy(o, table[v >> 12].data(), 2);
      std::memcpy(o + 2, table[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = in.size() % 3;
    if (rest > 0) {
      const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
      *o++ = alphabet[(v >> 18) & 63];
      *o++ = alphabet[(v >> 12) & 63];
      if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
      if (pad) {
        *o++ = '=';
        if (rest == 1) *o++ = '=';
      }
    }
    return size;
  });
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const DigitTables& table, bool padded) {
  std::size_t tail = 0;  // characters in the last, partial group
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.ends_with("==")) {
      text.remove_suffix(2);
      tail = 2;
    } else if (text.ends_with("=")) {
      text.remove_suffix(1);
      tail = 3;
    }
  } else {
    tail = text.size() % 4;
    if (tail == 1) return std::nullopt;
  }
  const std::size_t full = (text.size() - tail) / 4;
  std::vector<std::uint8_t> out(full * 3 + (tail == 0 ? 0 : tail - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  const auto& d0 = table[0];
  const auto& d1 = table[1];
  const auto& d2 = table[2];
  const auto& d3 = table[3];
  // Runs of groups with one test each: the rare bad text is found at the end of its run.
  constexpr std::size_t kRun = 64;
  for (std::size_t g = 0; g < full;) {
    const std::size_t stop = std::min(full, g + kRun);
    std::uint32_t bad = 0;
    for (; g < stop; ++g, in += 4, o += 3) {
      const std::uint32_t v = d0[in[0]] | d1[in[1]] | d2[in[2]] | d3[in[3]];
      bad |= v;
      o[0] = static_cast<std::uint8_t>(v >> 16);
      o[1] = static_cast<std::uint8_t>(v >> 8);
      o[2] = static_cast<std::uint8_t>(v);
    }
    if (bad & kBad) return std::nullopt;
  }
  if (tail > 0) {
    std::uint32_t v = d0[in[0]] | d1[in[1]] | (tail == 3 ? d2[in[2]] : 0);
    if (v & kBad) return std::nullopt;
    // The bits past the last byte must be zero: only one text stands for each byte string.
    if (tail == 2) {
      if ((v & 0xFFFF) != 0) return std::nullopt;
      o[0] = static_cast<std::uint8_t>(v >> 16);
    } else {
      if ((v & 0xFF) != 0) return std::nullopt;
      o[0] = static_cast<std::uint8_t>(v >> 16);
      o[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, kStandardPairs, true);
}
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandardDigits, true);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, kUrlPairs, false); }
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlDigits, false);
}

}  // namespace base
