// The compact JSON writer.
//
// The text is measured first and then written into one allocation of its exact size, so that writing a
// record that holds a secret leaves no grown-out block behind, and a page answer of megabytes costs one
// pass over it. Strings are written as the reader reads them: quote, backslash and control characters
// escaped, everything else as it is; a string that is not well-formed UTF-8 gets U+FFFD in place of each
// ill-formed sequence.
#include <charconv>
#include <cstring>

#include <emmintrin.h>

#include "base/json.h"
#include "base/secure.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The written size of one byte: two for a short escape, six for \u00XX, one for a byte written as it is.
std::size_t escaped_size(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

// Bytes of a block that need a look: a quote, a backslash or a control character.
unsigned escape_mask(const char* p) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  // Unsigned "below 0x20": the minimum with 0x1F equals the byte only for bytes up to 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}

std::size_t string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  const char* p = text.data();
  const char* end = p + text.size();
  while (end - p >= 16) {
    unsigned mask = escape_mask(p);
    while (mask != 0) {
      size += escaped_size(static_cast<unsigned char>(p[__builtin_ctz(mask)])) - 1;
      mask &= mask - 1;
    }
    p += 16;
  }
  for (; p != end; ++p) size += escaped_size(static_cast<unsigned char>(*p)) - 1;
  return size;
}

char* put_escaped(char* o, unsigned char c) {
  *o++ = '\\';
  switch (c) {
    case '"':
      *o++ = '"';
      break;
    case '\\':
      *o++ = '\\';
      break;
    case '\b':
      *o++ = 'b';
      break;
    case '\f':
      *o++ = 'f';
      break;
    case '\n':
      *o++ = 'n';
      break;
    case '\r':
      *o++ = 'r';
      break;
    case '\t':
      *o++ = 't';
      break;
    default:
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 0xF];
  }
  return o;
}

char* put_string(char* o, std::string_view text) {
  *o++ = '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (end - p >= 16 && escape_mask(p) == 0) p += 16;
    while (p != end && escaped_size(static_cast<unsigned char>(*p)) == 1) ++p;
    std::memcpy(o, run, static_cast<std::size_t>(p - run));
    o += p - run;
    if (p != end) o = put_escaped(o, static_cast<unsigned char>(*p++));
  }
  *o++ = '"';
  return o;
}

// Numbers as the library writes them; they carry no secret, so its own short-lived text is fine.
std::string number_text(const Json& value) {
  char buffer[24];
  if (value.is_number_unsigned()) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
    return std::string(buffer, r.ptr);
  }
  if (value.is_number_integer()) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
    return std::string(buffer, r.ptr);
  }
  return value.dump();
}

// Writes in two passes over the same walk: `Out` either counts or copies.
class Writer {
 public:
  explicit Writer(char* out) : out_(out) {}

  std::size_t size() const { return size_; }

  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        put("null");
        break;
      case Json::value_t::boolean:
        put(v.get<bool>() ? "true" : "false");
        break;
      case Json::value_t::string:
        string(*v.get_ptr<const Json::string_t*>());
        break;
      case Json::value_t::array: {
        put("[");
        bool first = true;
        for (const auto& item : *v.get_ptr<const Json::array_t*>()) {
          if (!first) put(",");
          first = false;
          value(item);
        }
        put("]");
        break;
      }
      case Json::value_t::object: {
        put("{");
        bool first = true;
        for (const auto& [key, member] : *v.get_ptr<const Json::object_t*>()) {
          if (!first) put(",");
          first = false;
          string(key);
          put(":");
          value(member);
        }
        put("}");
        break;
      }
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        put(number_text(v));
        break;
      default:
        put("null");  // binary and discarded values are never built here
        break;
    }
  }

 private:
  void put(std::string_view text) {
    if (out_ != nullptr) out_ = static_cast<char*>(std::memcpy(out_, text.data(), text.size())) + text.size();
    size_ += text.size();
  }

  void string(std::string_view text) {
    if (is_valid_utf8(text)) {
      if (out_ == nullptr) {
        size_ += string_size(text);
      } else {
        char* end = put_string(out_, text);
        size_ += static_cast<std::size_t>(end - out_);
        out_ = end;
      }
      return;
    }
    std::string replaced = utf8_replace_invalid(text);
    string(replaced);
    zeroize_string(replaced);
  }

  char* out_;
  std::size_t size_ = 0;
};

}  // namespace

std::string to_json_text(const Json& value) {
  Writer measure(nullptr);
  measure.value(value);
  std::string text;
  text.resize_and_overwrite(measure.size(), [&value](char* out, std::size_t) {
    Writer write(out);
    write.value(value);
    return write.size();
  });
  return text;
}

std::string json_string_text(std::string_view text) {
  if (!is_valid_utf8(text)) {
    std::string replaced = utf8_replace_invalid(text);
    std::string answer = json_string_text(replaced);
    zeroize_string(replaced);
    return answer;
  }
  std::string answer;
  answer.resize_and_overwrite(string_size(text), [text](char* out, std::size_t) {
    return static_cast<std::size_t>(put_string(out, text) - out);
  });
  return answer;
}

std::string into_json_string_text(std::string&& text) {
  if (!is_valid_utf8(text) || string_size(text) != text.size() + 2) {
    std::string answer = json_string_text(std::string_view(text));
    zeroize_string(text);
    return answer;
  }
  // Nothing to escape: the quotes go around the text in its own block.
  reserve_wiping(text, text.size() + 2);
  const std::size_t size = text.size();
  text.resize_and_overwrite(size + 2, [size](char* out, std::size_t) {
    std::memmove(out + 1, out, size);
    out[0] = '"';
    out[size + 1] = '"';
    return size + 2;
  });
  return std::move(text);
}

std::string json_script_value(const Json& value) {
  // A JSON string is a valid string literal of the script language (which took the line separators
  // U+2028 and U+2029 into its string literals).
  std::string script = "JSON.parse(";
  script.append(json_string_text(to_json_text(value))).append(")");
  return script;
}

}  // namespace base
