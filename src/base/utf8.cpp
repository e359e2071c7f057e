#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"
#include "base/secure.h"

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `text[i]`: the code point and the number of bytes it takes, or, for an
// ill-formed sequence, nothing and the length of its maximal ill-formed subpart (at least 1). The byte
// ranges are those of well-formed UTF-8, so overlong forms, surrogates and values past U+10FFFF are
// ill-formed at the first byte that rules them out.
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length;
};

// `i` must be below `text.size()`, since the first byte is read unchecked. For E2 82 AC the value
// grows from 0x2 to 0x82 to 0x20AC.
Step decode_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t first = byte(i);
  if (first < 0x80) return {first, 1};
  std::size_t needed;
  char32_t value;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    needed = 1;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    // The narrowed bounds apply to the second byte alone: after E0 a byte below A0 would be
    // overlong, and after ED one above 9F would start a surrogate.
    if (first == 0xE0) lower = 0xA0;
    if (first == 0xED) upper = 0x9F;
    needed = 2;
    value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    if (first == 0xF0) lower = 0x90;
    if (first == 0xF4) upper = 0x8F;
    needed = 3;
    value = first & 0x07;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t seen = 0;
  while (seen < needed) {
    std::size_t k = i + 1 + seen;
    // The offending byte is not counted, so the caller decodes it afresh: E2 82 41 gives length 2
    // and the "A" survives.
    if (k >= text.size() || byte(k) < lower || byte(k) > upper) return {std::nullopt, 1 + seen};
    value = (value << 6) | (byte(k) & 0x3F);
    // Later continuation bytes have the full range again.
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return {value, 1 + needed};
}

// The check 32 bytes at a time looks at each byte beside the one before it. Every way two neighbours can
// be wrong is one bit below; three tables, indexed by the first byte's high nibble, its low nibble and the
// second byte's high nibble, each give the ways that nibble allows, and a way all three allow is there.
constexpr std::uint8_t kTooShort = 1 << 0;          // a lead byte, then no continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;           // an ASCII byte, then a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;         // E0, then 80-9F
constexpr std::uint8_t kTooLarge = 1 << 3;          // F4-FF, then 90-BF
constexpr std::uint8_t kSurrogate = 1 << 4;         // ED, then A0-BF
constexpr std::uint8_t kOverlong2 = 1 << 5;         // C0 or C1, then a continuation byte
constexpr std::uint8_t kFourByte80 = 1 << 6;        // F0 (overlong) or F5-FF (too large), then 80-8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;  // a continuation byte, then another: wrong unless the
                                                    // second is the third or fourth byte of its sequence
constexpr std::uint8_t kAnyFirst = kTooShort | kTooLong | kTwoContinuations;  // the first byte's low nibble
                                                                              // plays no part in these
constexpr std::uint8_t kContinuation = kTooLong | kOverlong2 | kTwoContinuations;

// clang-format off
constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,      // 10______
    kTooShort | kOverlong2,                                                          // 1100____
    kTooShort,                                                                       // 1101____
    kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
    kTooShort | kTooLarge | kFourByte80,                                             // 1111____
};
constexpr std::uint8_t kFirstLow[16] = {
    kAnyFirst | kOverlong3 | kOverlong2 | kFourByte80,  // ____0000: E0, C0, F0
    kAnyFirst | kOverlong2,                             // ____0001: C1
    kAnyFirst,
    kAnyFirst,
    kAnyFirst | kTooLarge,                              // ____0100: F4
    kAnyFirst | kTooLarge | kFourByte80,                // ____0101 and above: F5-FF
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80 | kSurrogate,   // ____1101: ED
    kAnyFirst | kTooLarge | kFourByte80,
    kAnyFirst | kTooLarge | kFourByte80,
};
constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0_______
    kContinuation | kOverlong3 | kFourByte80,                                                // 1000____
    kContinuation | kOverlong3 | kTooLarge,                                                  // 1001____
    kContinuation | kSurrogate | kTooLarge,                                                  // 1010____
    kContinuation | kSurrogate | kTooLarge,                                                  // 1011____
    kTooShort, kTooShort, kTooShort, kTooShort,                                              // 11______
};
// clang-format on

[[gnu::target("avx2")]] inline __m256i table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// `block` moved N bytes towards its end, with the last N bytes of `previous` in front.
template <int N>
[[gnu::target("avx2")]] inline __m256i preceding(__m256i block, __m256i previous) {
  return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(previous, block, 0x21), 16 - N);
}

[[gnu::target("avx2")]] inline __m256i high_nibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// Non-zero where a byte of `block` is wrong after the bytes before it.
[[gnu::target("avx2")]] inline __m256i block_errors(__m256i block, __m256i previous) {
  const __m256i first = preceding<1>(block, previous);
  const __m256i pairs = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(table(kFirstHigh), high_nibbles(first)),
          _mm256_shuffle_epi8(table(kFirstLow), _mm256_and_si256(first, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(table(kSecondHigh), high_nibbles(block)));
  // Where a third or fourth byte is due (two or three bytes after a lead of E0 or F0 and above), a
  // continuation after a continuation is right and anything else is wrong: the top bit flips.
  const __m256i third = _mm256_subs_epu8(preceding<2>(block, previous), _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(preceding<3>(block, previous), _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i due =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pairs, due);
}

[[gnu::target("avx2")]] bool is_valid_utf8_avx2(const char* p, std::size_t size) {
  // Non-zero where the last three bytes of a block begin a sequence that needs more bytes than are left.
  const __m256i room =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  __m256i previous = _mm256_setzero_si256();
  __m256i unfinished = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  std::size_t at = 0;
  alignas(32) char tail[32] = {};
  for (;;) {
    __m256i block;
    const bool last = size - at < 32;
    if (last) {
      // The rest, followed by zeros: a sequence cut off by the end meets a byte that cannot go on with it.
      if (size > at) std::memcpy(tail, p + at, size - at);
      block = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    } else {
      block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    }
    if (_mm256_movemask_epi8(block) == 0) {
      // ASCII only: wrong only where the block before left a sequence unfinished.
      errors = _mm256_or_si256(errors, unfinished);
      unfinished = _mm256_setzero_si256();
    } else {
      errors = _mm256_or_si256(errors, block_errors(block, previous));
      unfinished = _mm256_subs_epu8(block, room);
    }
    previous = block;
    if (last) break;
    at += 32;
  }
  secure_zero(tail, sizeof tail);  // the text may be a secret
  return _mm256_testz_si256(errors, errors) != 0;
}

bool is_valid_utf8_scalar(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the common case of long texts, sixteen bytes at a time.
    if (text.size() - i >= 16 &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i))) == 0) {
      i += 16;
      continue;
    }
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Step step = decode_at(text, i);
    if (!step.code_point) return false;
    i += step.length;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // Below a few blocks the set-up of the wide check costs more than it saves.
  constexpr std::size_t kWide = 64;
  return text.size() >= kWide && have_avx2() ? is_valid_utf8_avx2(text.data(), text.size())
                                             : is_valid_utf8_scalar(text);
}

std::string utf8_replace_invalid(std::string_view text) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Step step = decode_at(text, i);
    if (step.code_point) {
      out.append(text.substr(i, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += step.length;
  }
  return out;
}

std::optional<std::u32string> utf8_to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Step step = decode_at(text, i);
    if (!step.code_point) return std::nullopt;
    out.push_back(*step.code_point);
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

}  // namespace base
