// Percent-encoding with the URL Standard's sets, and the application/x-www-form-urlencoded format.
#include <array>
#include <cstdint>

#include "base/url.h"
#include "base/url_chars.h"
#include "base/utf8.h"

namespace base {
namespace {

// Each set other than c0_control tests the set it builds on and then its own characters, so a
// character added to one set also reaches the sets built on it. special_query is a side branch:
// path builds on query, so "'" stays plain in a path.
constexpr bool in_set(unsigned char b, PercentEncodeSet set) {
  auto any_of = [b](std::string_view chars) {
    return chars.find(static_cast<char>(b)) != std::string_view::npos;
  };
  switch (set) {
    case PercentEncodeSet::c0_control:
      return b < 0x20 || b > 0x7E;
    case PercentEncodeSet::fragment:
      return in_set(b, PercentEncodeSet::c0_control) || any_of(" \"<>`");
    case PercentEncodeSet::query:
      return in_set(b, PercentEncodeSet::c0_control) || any_of(" \"#<>");
    case PercentEncodeSet::special_query:
      return in_set(b, PercentEncodeSet::query) || b == '\'';
    case PercentEncodeSet::path:
      return in_set(b, PercentEncodeSet::query) || any_of("?^`{}");
    case PercentEncodeSet::userinfo:
      return in_set(b, PercentEncodeSet::path) || any_of("/:;=@[\\]|");
    case PercentEncodeSet::component:
      return in_set(b, PercentEncodeSet::userinfo) || any_of("$%&+,");
    case PercentEncodeSet::form:
      return in_set(b, PercentEncodeSet::component) || any_of("!'()~");
  }
  return true;
}

// Must match the number of enumerators, and can be at most 8 to fit the table's one-byte entries.
constexpr std::size_t kSets = 8;

// One bit per set for each byte value, computed at compile time.
constexpr std::array<std::uint8_t, 256> kTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (std::size_t s = 0; s < kSets; ++s) {
      // Bit s belongs to the enumerator whose value is s. For "'" (0x27) the bits of special_query
      // (3) and form (7) are set, giving 0x88.
      if (in_set(static_cast<unsigned char>(b), static_cast<PercentEncodeSet>(s))) table[b] |= 1u << s;
    }
  }
  return table;
}();

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

namespace url_detail {

// "%" is in component and form alone, so with the other sets the escapes already in `text` pass
// unchanged, while with those two "%41" becomes "%2541".
void append_percent_encoded(std::string& out, std::string_view text, PercentEncodeSet set) {
  const unsigned bit = 1u << static_cast<unsigned>(set);
  // Bytes that stay as they are go out in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (!(kTable[b] & bit)) continue;
    out.append(text.data() + run, i - run);
    const char escape[3] = {'%', kHex[b >> 4], kHex[b & 0x0F]};
    out.append(escape, 3);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace url_detail

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  if (set != PercentEncodeSet::form) {
    url_detail::append_percent_encoded(out, text, set);
    return out;
  }
  // The form encoding writes a space as "+".
  for (std::size_t start = 0;;) {
    // With no further space, `space` is npos and substr cuts the oversized length to the rest of
    // the text. A space handed to the encoder would come out as "%20".
    std::size_t space = text.find(' ', start);
    url_detail::append_percent_encoded(out, text.substr(start, space - start), set);
    if (space == std::string_view::npos) break;
    out += '+';
    start = space + 1;
  }
  return out;
}

std::vector<FormPair> parse_form_urlencoded(std::string_view text) {
  std::vector<FormPair> pairs;
  auto decode = [](std::string_view bytes) {
    std::string plus_as_space(bytes);
    for (char& c : plus_as_space) {
      // This must come before the percent-decoding, or the "+" that "%2B" stands for would turn
      // into a space as well.
      if (c == '+') c = ' ';
    }
    return utf8_replace_invalid(percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view sequence = text.substr(start, end - start);
    if (!sequence.empty()) {
      std::size_t equals = sequence.find('=');
      // Without "=" substr takes the whole sequence, so "a" is a name with an empty value; "a=b=c"
      // has the value "b=c".
      std::string_view name = sequence.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
      pairs.push_back({decode(name), decode(value)});
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const FormPair> pairs) {
  std::string out;
  for (const FormPair& pair : pairs) {
    // Each pair writes at least "=", so `out` is not empty after the first pair, even when its
    // name and value are.
    if (!out.empty()) out += '&';
    out += percent_encode(pair.name, PercentEncodeSet::form);
    out += '=';
    out += percent_encode(pair.value, PercentEncodeSet::form);
  }
  return out;
}

}  // namespace base
