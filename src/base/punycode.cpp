/*
 * Converts between code points and Punycode digits. Both directions keep the same state: n is the
 * code point being placed, delta (the growth of i in the decoder) counts the insertion positions
 * passed, and bias, recomputed by adapt after each number, sets the digit thresholds of the next.
 * The encoder places code points in rising order and the decoder replays those insertions. Sums
 * are made in 64 bits but held to 32, so an overflow is refused before it can wrap.
 */
#include "base/punycode.h"

#include <cstdint>
#include <limits>

namespace base {
namespace {

constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr std::uint64_t kInitialN = 128;
constexpr std::uint64_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

// `points` must not be zero; both callers pass a count plus one. A first delta of 124 with 1 point
// becomes 124 / 700 = 0, so the bias falls from 72 to 0.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to 1..26, testing the low end first so the unsigned subtraction cannot wrap.
// With bias 72, k = 72 gives 1 and k = 108 gives 26.
std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint64_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::uint64_t> decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';

  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint64_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if ((m - n) > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      // For U+00FC alone delta is 124: 1 + 123 % 35 = 19 writes "t" and leaves 3, which writes "d"
      // and leaves 0, written as the closing "a".
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        std::uint64_t t = threshold(k, bias);
        if (q < t) break;
        out += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += encode_digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // Everything before the last delimiter is basic code points; with nothing before it, the delimiter
  // itself is part of the encoded digits (and so refused).
  std::size_t start = 0;
  if (std::size_t delimiter = input.rfind('-'); delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t k = 0; k < delimiter; ++k) {
      if (static_cast<unsigned char>(input[k]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(input[k]);
    }
    start = delimiter + 1;
  }

  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint64_t bias = kInitialBias;
  for (std::size_t pos = start; pos < input.size();) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      auto digit = decode_digit(input[pos++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      std::uint64_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const std::uint64_t length = out.size() + 1;
    // i is at least 1 after any insertion, so an old value of 0 marks the first number.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    // The quotient moves n on and the remainder is the position: i = 124 with length 1 gives n =
    // 252 at position 0.
    n += i / length;
    i %= length;
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace base
