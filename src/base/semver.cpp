/*
 * Reads version texts and orders them. parse_semver takes the text apart from the back: the build
 * part at the first "+", then the pre-release at the first "-", then the three numbers. The build
 * must go first because it may itself contain "-". compare_semver walks the pre-release lists
 * piece by piece and relies on the parser having refused empty identifiers and leading zeros.
 */
#include "base/semver.h"

#include <charconv>

namespace base {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so the end test is what refuses
  // "1x"; a number beyond 64 bits sets ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers; `numeric_rule` refuses leading zeros in all-digit identifiers.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "a..b" and also "a.", where the search resumes at the end of the text and finds an
    // empty part.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // "0" passes and "01" is refused, while "0a" passes because it holds a letter.
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// One pre-release identifier against another.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  auto all_digits = [](std::string_view text) {
    for (char c : text) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length byte order is numeric order, so identifiers too long for 64 bits still
    // compare correctly.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true orders above false, so the side without a pre-release wins: 1.0.0 is above 1.0.0-rc,
    // and two plain releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  std::string_view left = a.pre_release;
  std::string_view right = b.pre_release;
  while (!left.empty() && !right.empty()) {
    std::size_t left_dot = left.find('.');
    std::size_t right_dot = right.find('.');
    if (auto c = compare_identifier(left.substr(0, left_dot), right.substr(0, right_dot)); c != 0) return c;
    left = left_dot == std::string_view::npos ? std::string_view{} : left.substr(left_dot + 1);
    right = right_dot == std::string_view::npos ? std::string_view{} : right.substr(right_dot + 1);
  }
  // The list with identifiers left over is the larger: "alpha" against "alpha.1" compares false
  // with true, which is less.
  return !left.empty() <=> !right.empty();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

}  // namespace base
