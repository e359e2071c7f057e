#include "base/idna.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

#include <idn2.h>

#include "base/punycode.h"
#include "base/url_chars.h"
#include "base/utf8.h"

namespace base {
namespace {

using url_detail::ascii_lower;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_alphanumeric;
using url_detail::is_forbidden_domain_code_point;

// One processed label: its ASCII form and its code points after mapping (the decoded A-label).
struct Label {
  std::string ascii;
  std::u32string code_points;
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::u32string widened(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

bool is_a_label(std::string_view label) {
  return label.starts_with("xn--");
}

// The blocks of the right-to-left scripts (bidi classes R and AL) and of the Arabic digits (AN):
// Hebrew to Arabic Extended-A, the Hebrew and Arabic presentation forms, and the historic scripts of
// the supplementary planes. A label with one of these is a right-to-left label.
bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool has_right_to_left(std::u32string_view label) {
  return std::any_of(label.begin(), label.end(), is_right_to_left);
}

enum class LookupError { hyphens, other };

// libidn2 on one label: UTS #46 mapping and normalisation, then the label rules, hyphen rules included.
// Its A-label round trip would apply IDNA2008's stricter ASCII rules to the ASCII code points of the
// label, so it is left out.
std::expected<std::string, LookupError> lookup(const std::string& label) {
  std::uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()), &out,
                          IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  if (rc != IDN2_OK) {
    return std::unexpected(rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND ? LookupError::hyphens
                                                                            : LookupError::other);
  }
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  // A mapping that made a dot would have split the label.
  if (result.find('.') != std::string::npos) return std::unexpected(LookupError::other);
  return result;
}

std::optional<std::u32string> code_points_of(std::string_view ascii) {
  if (is_a_label(ascii)) return punycode_decode(ascii.substr(4));
  return widened(ascii);
}

bool is_hyphen_like(char32_t c) {
  return c == '-' || c == 0xFE63 || c == 0xFF0D;
}

// libidn2 refuses a label that begins or ends with a hyphen or has hyphens in its third and fourth
// places; with CheckHyphens off they are valid. The label is run again with each hyphen (and each code
// point that maps to one) replaced by an ASCII digit, which is valid, composes with nothing and joins
// nothing, so every other rule sees the same label; the hyphens are then put back into the mapped
// result. A digit that the label's own code points also map to would be ambiguous, so the next digit
// is tried. Hyphens and digits differ in bidi class, so right-to-left labels are not given this
// treatment.
std::optional<Label> label_without_hyphen_rules(std::string_view label) {
  auto input = utf8_to_code_points(label);
  if (!input || has_right_to_left(*input)) return std::nullopt;
  const auto hyphens = static_cast<std::size_t>(std::count_if(input->begin(), input->end(), is_hyphen_like));
  for (char32_t digit = '0'; digit <= '9'; ++digit) {
    std::string replaced;
    for (char32_t c : *input) append_utf8(replaced, is_hyphen_like(c) ? digit : c);
    auto ascii = lookup(replaced);
    if (!ascii) return std::nullopt;
    auto mapped = code_points_of(*ascii);
    if (!mapped) return std::nullopt;
    if (static_cast<std::size_t>(std::count(mapped->begin(), mapped->end(), digit)) != hyphens) continue;
    std::replace(mapped->begin(), mapped->end(), digit, U'-');
    // With CheckHyphens off a label may not begin with "xn--".
    if (mapped->starts_with(U"xn--")) return std::nullopt;
    if (is_ascii(*mapped)) return Label{std::string(mapped->begin(), mapped->end()), *mapped};
    auto encoded = punycode_encode(*mapped);
    if (!encoded) return std::nullopt;
    return Label{"xn--" + *encoded, *mapped};
  }
  return std::nullopt;
}

std::optional<Label> unicode_label(std::string_view label) {
  auto ascii = lookup(std::string(label));
  if (!ascii) {
    if (ascii.error() == LookupError::hyphens) return label_without_hyphen_rules(label);
    return std::nullopt;
  }
  auto mapped = code_points_of(*ascii);
  if (!mapped) return std::nullopt;
  // A label that maps to an A-label ("ｘｎ--…") reaches libidn2's output without its decoded form having
  // been checked. The decoded form of a valid label maps to itself, so it is run once more. A label that
  // begins with an ASCII character other than "x" cannot map to one.
  const auto first = static_cast<unsigned char>(label.front());
  const bool may_map_to_a_label = first >= 0x80 || ascii_lower(static_cast<char>(first)) == 'x';
  if (may_map_to_a_label && is_a_label(*ascii)) {
    auto again = lookup(code_points_to_utf8(*mapped));
    if (!again || *again != *ascii) return std::nullopt;
  }
  return Label{std::move(*ascii), std::move(*mapped)};
}

// An A-label is valid when it decodes to a non-ASCII label that is already mapped and normalised: the
// processing of the decoded label gives it back unchanged.
std::optional<Label> a_label(const std::string& label) {
  // libidn2 refuses the longer ones when re-encoding; refusing first keeps the quadratic Punycode
  // decoding away from long input.
  if (label.size() > 63) return std::nullopt;
  auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
  auto processed = unicode_label(code_points_to_utf8(*decoded));
  if (!processed || processed->ascii != label) return std::nullopt;
  return processed;
}

// European digits (bidi class EN) and Arabic digits (AN) as they can appear in a mapped label.
bool is_european_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0x06F0 && c <= 0x06F9);
}
bool is_arabic_digit(char32_t c) {
  return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0660 && c <= 0x0669) || c == 0x066B || c == 0x066C ||
         c == 0x06DD || c == 0x0890 || c == 0x0891 || c == 0x08E2 || (c >= 0x10D30 && c <= 0x10D39) ||
         (c >= 0x10E60 && c <= 0x10E7E);
}

// In a domain with a right-to-left label every label must pass the bidi rules. libidn2 checks the
// right-to-left labels themselves, except for the rule that they may not mix European and Arabic
// digits. Of the other labels, each must begin with a letter (class L) and end with a letter or digit
// (L or EN), which decides for the ASCII code points at either end.
bool passes_bidi_rules(const std::vector<Label>& labels) {
  bool bidi = std::any_of(labels.begin(), labels.end(),
                          [](const Label& l) { return has_right_to_left(l.code_points); });
  if (!bidi) return true;
  for (const Label& l : labels) {
    if (l.code_points.empty()) continue;
    if (has_right_to_left(l.code_points)) {
      auto& cps = l.code_points;
      if (std::any_of(cps.begin(), cps.end(), is_european_digit) &&
          std::any_of(cps.begin(), cps.end(), is_arabic_digit)) {
        return false;
      }
      continue;
    }
    char32_t first = l.code_points.front();
    char32_t last = l.code_points.back();
    if (first < 0x80 && !is_ascii_alpha(static_cast<int>(first))) return false;
    if (last < 0x80 && !is_ascii_alphanumeric(static_cast<int>(last))) return false;
  }
  return true;
}

// Length of the label separator at `i`: "." or one of the three ideographic and full-width full stops
// that map to it.
std::size_t separator_at(std::string_view domain, std::size_t i) {
  if (domain[i] == '.') return 1;
  for (std::string_view stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    if (domain.substr(i).starts_with(stop)) return stop.size();
  }
  return 0;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  // ASCII code points leave the mapping unchanged apart from their case, so a forbidden one would be
  // refused in the result anyway; refusing it first keeps NUL away from libidn2's C strings.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // An ill-formed sequence decodes to U+FFFD, which is disallowed.
  if (!is_valid_utf8(domain)) return std::nullopt;

  std::vector<Label> labels;
  auto process = [&](std::string_view text) -> bool {
    std::optional<Label> label;
    if (text.empty()) {
      label = Label{};
    } else if (is_ascii(text)) {
      std::string lower = lowered(text);
      label = is_a_label(lower) ? a_label(lower) : Label{lower, widened(lower)};
    } else {
      label = unicode_label(text);
    }
    if (!label) return false;
    labels.push_back(std::move(*label));
    return true;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    if (std::size_t length = separator_at(domain, i); length > 0) {
      if (!process(domain.substr(start, i - start))) return std::nullopt;
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (!process(domain.substr(start))) return std::nullopt;
  if (!passes_bidi_rules(labels)) return std::nullopt;

  std::string out;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (k > 0) out += '.';
    out += labels[k].ascii;
  }
  return out;
}

// Whether any label of an ASCII domain, split on "." alone, begins with "xn--" in any case.
bool has_a_label(std::string_view domain) {
  for (std::size_t start = 0;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && is_a_label(lowered(label.substr(0, 4)))) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain is only lowercased, unless a label claims to be an A-label: then it must decode.
  const bool lower_only = is_ascii(domain) && !has_a_label(domain);
  std::optional<std::string> result = lower_only ? lowered(domain) : uts46_to_ascii(domain);
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace base
