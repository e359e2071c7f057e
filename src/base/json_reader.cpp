// The strict JSON reader.
//
// It reads at memory speed where the bytes are long strings (Base64 payloads, page data): sixteen bytes
// at a time are checked for a quote, a backslash or a control character, a string's text is checked as
// UTF-8 in one go once its end is found, and a string without escapes is copied into its value in one
// allocation of its exact size. No buffer of the reader ever grows: a string with escapes is decoded into
// a block sized by its escaped length, which can only be longer. So the only blocks that hold the text's
// bytes are the value's own strings, which a reader of a secret record zeroes with `zeroize_json`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <fmt/format.h>

#include "base/json.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr std::size_t kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  std::expected<Json, std::string> read() {
    Json root;
    skip_space();
    bool read = value(root, 0);
    skip_space();
    if (read && at_ != end_) read = fail("trailing characters");
    if (!read) {
      zeroize_json(root);
      return std::unexpected(std::move(error_));
    }
    // Constructed in place: a plain `return root` may go through the value's conversion operator and copy
    // every string of it.
    return std::expected<Json, std::string>(std::in_place, std::move(root));
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }

  bool fail(std::string_view reason) {
    error_ = fmt::format("{} at byte {}", reason, offset());
    return false;
  }

  bool fail_here_or_eof(std::string_view reason) {
    return at_ == end_ ? fail("EOF while parsing a value") : fail(reason);
  }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      // Point at the first byte that differs, as a reader that compares byte by byte would.
      while (at_ != end_ && !word.empty() && *at_ == word.front()) {
        ++at_;
        word.remove_prefix(1);
      }
      return fail_here_or_eof("expected value");
    }
    at_ += word.size();
    return true;
  }

  bool value(Json& out, std::size_t depth) {
    if (at_ == end_) return fail("EOF while parsing a value");
    switch (*at_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        out = Json::value_t::string;
        return string(*out.get_ptr<Json::string_t*>());
      }
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      default:
        if (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool open(std::size_t depth) {
    if (depth >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    ++at_;
    skip_space();
    return true;
  }

  // The members are gathered with keys that can move, then moved into the object in one allocation of
  // their number: the object's own array has const keys, so growing it would copy every member's value
  // (and free the copies' sources unzeroed).
  bool object(Json& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Json::object();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    std::vector<std::pair<std::string, Json>> members;
    // A text that fails to parse leaves nothing readable behind either.
    struct WipeUnfinished {
      std::vector<std::pair<std::string, Json>>& members;
      ~WipeUnfinished() {
        for (auto& member : members) zeroize_json(member.second);
      }
    } wipe{members};
    auto finish = [&] {
      auto& kept = *out.get_ptr<Json::object_t*>();
      kept.reserve(members.size());
      for (auto& [key, value] : members) kept.emplace_back(std::move(key), std::move(value));
      members.clear();
      return true;
    };
    for (;;) {
      if (at_ == end_) return fail("EOF while parsing an object");
      if (*at_ != '"') return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_ == end_) return fail("EOF while parsing an object");
      if (*at_ != ':') return fail("expected `:`");
      ++at_;
      skip_space();
      // A repeated key stays a second member, for the record readers to refuse.
      members.emplace_back(std::move(key), nullptr);
      if (!value(members.back().second, depth + 1)) return false;
      skip_space();
      if (at_ == end_) return fail("EOF while parsing an object");
      if (*at_ == '}') {
        ++at_;
        return finish();
      }
      if (*at_ != ',') return fail("expected `,` or `}`");
      ++at_;
      skip_space();
    }
  }

  bool array(Json& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth + 1)) return false;
      skip_space();
      if (at_ == end_) return fail("EOF while parsing a list");
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return fail("expected `,` or `]`");
      ++at_;
      skip_space();
    }
  }

  // The grammar of RFC 8259: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. A whole number is kept as
  // an unsigned or a signed integer when it fits, else as a double; a double must be finite.
  bool number(Json& out) {
    const char* start = at_;
    auto digits = [&] {
      const char* from = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return at_ != from;
    };
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return fail("EOF while parsing a value");
    if (*at_ == '0') {
      ++at_;
      if (at_ != end_ && *at_ >= '0' && *at_ <= '9') return fail("invalid number");
    } else if (!digits()) {
      return fail("invalid number");
    }
    bool whole = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return fail_here_or_eof("invalid number");
      whole = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return fail_here_or_eof("invalid number");
      whole = false;
    }
    if (whole) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(start, at_, v).ec == std::errc()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, at_, v).ec == std::errc()) {
          out = v;
          return true;
        }
      }
    }
    double v = 0;
    auto parsed = std::from_chars(start, at_, v);
    if (parsed.ec == std::errc::result_out_of_range && tiny(start, at_)) {
      // Too small for a double: it reads as zero, as a strtod-based reader gives it.
      out = negative ? -0.0 : 0.0;
      return true;
    }
    if (parsed.ec != std::errc() || !std::isfinite(v)) {
      at_ = start;
      return fail("number out of range");
    }
    out = v;
    return true;
  }

  // Whether a number that does not fit a double is below its range rather than above: its magnitude,
  // the position of its first significant digit plus its exponent, is negative.
  static bool tiny(const char* p, const char* end) {
    if (*p == '-') ++p;
    long magnitude = 0;
    bool significant = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (*p != '0') significant = true;
      if (significant) ++magnitude;
    }
    if (p != end && *p == '.') {
      for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
        if (significant) continue;
        if (*p != '0') significant = true;
        else --magnitude;
      }
    }
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool minus = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000L);
      if (minus) exponent = -exponent;
    }
    return magnitude + exponent < 0;
  }

  // Bytes that end the fast scan: a quote, a backslash, a control character, or any byte of a multi-byte
  // sequence (a signed compare below 0x20 catches both of the last two).
  static unsigned special_bytes(const char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
    const __m128i low_or_high = _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low_or_high)));
  }

  static bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

  // Length of the well-formed UTF-8 sequence at `p` (its lead byte is not ASCII), or 0: no overlong
  // form, no surrogate, nothing above U+10FFFF, nothing cut off by the end.
  std::size_t utf8_sequence(const char* p) const {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const std::size_t room = static_cast<std::size_t>(end_ - p);
    const unsigned char b = s[0];
    if (b >= 0xC2 && b <= 0xDF) return room >= 2 && continuation(s[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
      if (room < 3) return 0;
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
      return s[1] >= lo && s[1] <= hi && continuation(s[2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
      if (room < 4) return 0;
      const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
      return s[1] >= lo && s[1] <= hi && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
  }

  // Four hexadecimal digits after "\u"; false when they are not there.
  bool hex4(const char* p, char32_t& out) const {
    if (end_ - p < 4) return false;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = (v << 4) | static_cast<char32_t>(d);
    }
    out = v;
    return true;
  }

  // Checks one escape at `at_` (its backslash) and moves past it; `code_point` is what it stands for.
  bool escape(char32_t& code_point) {
    const char* start = at_;
    if (end_ - at_ < 2) {
      at_ = end_;
      return fail("EOF while parsing a string");
    }
    switch (at_[1]) {
      case '"':
        code_point = '"';
        break;
      case '\\':
        code_point = '\\';
        break;
      case '/':
        code_point = '/';
        break;
      case 'b':
        code_point = '\b';
        break;
      case 'f':
        code_point = '\f';
        break;
      case 'n':
        code_point = '\n';
        break;
      case 'r':
        code_point = '\r';
        break;
      case 't':
        code_point = '\t';
        break;
      case 'u': {
        char32_t unit = 0;
        if (!hex4(at_ + 2, unit)) {
          at_ += 2;
          return fail("invalid escape");
        }
        at_ += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          at_ = start;
          return fail("lone leading surrogate in hex escape");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          char32_t low = 0;
          if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u' || !hex4(at_ + 2, low) || low < 0xDC00 ||
              low > 0xDFFF) {
            at_ = start;
            return fail("unexpected end of hex escape");
          }
          at_ += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        code_point = unit;
        return true;
      }
      default:
        ++at_;
        return fail("invalid escape");
    }
    at_ += 2;
    return true;
  }

  static char* put_utf8(char* o, char32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
  }

  // Bytes of `chunk` that end the scan of a string's text: a quote, a backslash or a control character.
  // Bytes of multi-byte sequences do not: the text is checked as UTF-8 once its end is known.
  static unsigned string_end_bytes(__m128i chunk) {
    const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
  }

  // A string at `at_` (its opening quote) into `out`. The first pass checks it and finds its end; the
  // text goes into `out` in one allocation, decoded in a second pass only when it has escapes.
  //
  // The pass for a well-formed string scans for the bytes that end or interrupt its text and checks what
  // lies between as UTF-8 in one go at the end. Anything else (an ill-formed sequence, a control
  // character, a bad escape, the end of the input) is read again by the pass that walks every sequence in
  // order, which names the first fault and the byte it lies at.
  bool string(std::string& out) {
    const char* const opening = at_;
    ++at_;
    const char* start = at_;
    bool escaped = false;
    // The top bits of every byte passed (and of a few beyond the last block's stop, which only costs a
    // check): any set means there are multi-byte sequences to check.
    __m128i high = _mm_setzero_si128();
    unsigned char tail_high = 0;
    for (;;) {
      while (end_ - at_ >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
        high = _mm_or_si128(high, chunk);
        const unsigned mask = string_end_bytes(chunk);
        if (mask == 0) {
          at_ += 16;
          continue;
        }
        at_ += __builtin_ctz(mask);
        break;
      }
      while (at_ != end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        tail_high |= c;
        ++at_;
      }
      if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x20) break;
      if (*at_ == '"') {
        const bool wide = _mm_movemask_epi8(high) != 0 || (tail_high & 0x80) != 0;
        if (wide && !is_valid_utf8(std::string_view(start, static_cast<std::size_t>(at_ - start)))) break;
        return string_value(out, start, escaped);
      }
      char32_t ignored = 0;
      if (!escape(ignored)) break;
      escaped = true;
    }
    at_ = opening;
    return string_in_order(out);
  }

  // The same read, a sequence at a time, stopping at the first fault.
  bool string_in_order(std::string& out) {
    ++at_;
    const char* start = at_;
    bool escaped = false;
    for (;;) {
      while (end_ - at_ >= 16) {
        const unsigned mask = special_bytes(at_);
        if (mask == 0) {
          at_ += 16;
          continue;
        }
        at_ += __builtin_ctz(mask);
        break;
      }
      // Past the last full block, or at a byte the scan stopped on.
      while (at_ != end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      if (at_ == end_) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') break;
      if (c == '\\') {
        char32_t ignored = 0;
        if (!escape(ignored)) return false;
        escaped = true;
      } else if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t n = utf8_sequence(at_);
        if (n == 0) return fail("invalid unicode code point");
        at_ += n;
      }
    }
    return string_value(out, start, escaped);
  }

  // The string's value, from its text at `start` to `at_` (its closing quote), which has been checked.
  bool string_value(std::string& out, const char* start, bool escaped) {
    const std::size_t raw = static_cast<std::size_t>(at_ - start);
    ++at_;  // the closing quote
    if (!escaped) {
      out.assign(start, raw);
      return true;
    }
    // The decoded text is never longer than its escaped form.
    out.resize_and_overwrite(raw, [start, raw](char* o, std::size_t) {
      char* const first = o;
      const char* p = start;
      const char* const stop = start + raw;
      while (p != stop) {
        if (*p != '\\') {
          *o++ = *p++;
          continue;
        }
        char32_t cp = 0;
        switch (p[1]) {
          case 'u': {
            auto hex = [](const char* h) {
              char32_t v = 0;
              for (int i = 0; i < 4; ++i) {
                const char ch = h[i];
                v = (v << 4) | static_cast<char32_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
              }
              return v;
            };
            cp = hex(p + 2);
            p += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (hex(p + 2) - 0xDC00);
              p += 6;
            }
            o = put_utf8(o, cp);
            continue;
          }
          case 'b':
            cp = '\b';
            break;
          case 'f':
            cp = '\f';
            break;
          case 'n':
            cp = '\n';
            break;
          case 'r':
            cp = '\r';
            break;
          case 't':
            cp = '\t';
            break;
          default:
            cp = static_cast<unsigned char>(p[1]);
            break;  // '"', '\\', '/'
        }
        *o++ = static_cast<char>(cp);
        p += 2;
      }
      return static_cast<std::size_t>(o - first);
    });
    return true;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at byte 0"));
  return Reader(text).read();
}

}  // namespace base
