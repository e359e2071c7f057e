#include "base/base64.h"

#include <array>
#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"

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

// Standard alphabet, 24 bytes into 32 characters per step while at least 32 bytes remain (each step
// reads 28). The 6-bit fields are cut out with two multiplies and mapped to characters through a
// 16-entry table of offsets. Answers the bytes consumed; the caller encodes the rest.
[[gnu::target("avx2")]] std::size_t encode_avx2(const std::uint8_t* in, std::size_t size, char* out) {
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                           71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  std::size_t done = 0;
  for (; size - done >= 32; done += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    const __m256i a =
        _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i b =
        _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(a, b);
    __m256i select = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i letters = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    select = _mm256_or_si256(select, _mm256_and_si256(letters, _mm256_set1_epi8(13)));
    v = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, select), indices);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  return done;
}

// Standard alphabet, 32 characters into 24 bytes per step while at least 11 whole groups remain (each
// step stores 32 bytes). A character is in the alphabet when the class of its high nibble is not among
// the classes its low nibble rules out. Answers the groups decoded, or nothing for a character outside
// the alphabet.
[[gnu::target("avx2")]] std::optional<std::size_t> decode_avx2(const unsigned char* in, std::size_t groups,
                                                               std::uint8_t* out) {
  const __m256i rules_out = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i classes = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // By high nibble; '/' (which shares its nibble with '+') has its own entry at 8 + 2.
  const __m256i offsets = _mm256_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 16, 0, 0, 0, 0, 0,  //
                                           0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 16, 0, 0, 0, 0, 0);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  std::size_t done = 0;
  for (; groups - done >= 11; done += 8, in += 32, out += 24) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    const __m256i low = _mm256_and_si256(v, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(rules_out, low), _mm256_shuffle_epi8(classes, high)))
      return std::nullopt;
    const __m256i slash = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')), _mm256_set1_epi8(8));
    const __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, _mm256_or_si256(high, slash)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return done;
}

std::size_t encoded_size(std::size_t n, bool pad) {
  return pad ? base64_encoded_size(n) : (n * 4 + 2) / 3;
}

// Appends the encoding to `out`, growing it once.
void encode(std::string& out, std::span<const std::uint8_t> in, std::string_view alphabet,
            const PairTable& table, bool pad) {
  const std::size_t kept = out.size();
  const std::size_t size = kept + encoded_size(in.size(), pad);
  // The operation is handed the block's capacity by this library, which may exceed the size asked for.
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    o += kept;
    const std::uint8_t* p = in.data();
    const std::uint8_t* const full_end = p + in.size() / 3 * 3;
    if (&table == &kStandardPairs && have_avx2()) {
      const std::size_t done = encode_avx2(p, in.size(), o);
      p += done;
      o += done / 3 * 4;
    }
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
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const DigitTables& table,
                                                bool padded) {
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
  std::size_t g = 0;
  if (&table == &kStandardDigits && have_avx2()) {
    auto done = decode_avx2(in, full, o);
    if (!done) return std::nullopt;
    g = *done;
    in += g * 4;
    o += g * 3;
  }
  // Runs of groups with one test each: the rare bad text is found at the end of its run.
  constexpr std::size_t kRun = 64;
  while (g < full) {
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
  std::string out;
  encode(out, bytes, kStandard, kStandardPairs, true);
  return out;
}
void base64_encode_append(std::string& out, std::span<const std::uint8_t> bytes) {
  encode(out, bytes, kStandard, kStandardPairs, true);
}
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandardDigits, true);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  encode(out, bytes, kUrl, kUrlPairs, false);
  return out;
}
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlDigits, false);
}

}  // namespace base
