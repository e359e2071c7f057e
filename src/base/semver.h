// Semantic version texts: MAJOR.MINOR.PATCH with an optional pre-release and build part.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the leading "-"; empty when there is none
  std::string build;        // without the leading "+"; empty when there is none
};

// Strict reading: numbers without leading zeros that fit 64 bits, dot-separated identifiers of
// [0-9A-Za-z-] that are never empty, numeric pre-release identifiers without leading zeros. No "v"
// prefix, no white space.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: the numbers first, then a pre-release ranks below the plain release, and
// pre-release identifiers compare one by one (numbers numerically and below names, names by their
// bytes, a longer list above its prefix). The build part is not compared.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace base
