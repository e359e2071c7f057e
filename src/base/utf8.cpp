#include "base/utf8.h"

#include <cstdint>

#include <emmintrin.h>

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
    if (k >= text.size() || byte(k) < lower || byte(k) > upper) return {std::nullopt, 1 + seen};
    value = (value << 6) | (byte(k) & 0x3F);
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return {value, 1 + needed};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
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

std::string utf8_replace_invalid(std::string_view text) {
  std::string out;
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
