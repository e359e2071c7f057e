#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CutsCountCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view expected;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 5, "ab"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"a\nb", 2, "a\n"},
      // An ill-formed byte is one U+FFFD, never half a character.
      {"\xFFz", 1, "\xEF\xBF\xBD"},
      {"", 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::first_characters(c.text, c.n), c.expected) << c.text;
}

TEST(Text, ControlCharactersAreTheC0AndC1RangesAndDelete) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a\tb\nc\rd", "abcd"},
      {std::string_view("x\0y", 3), "xy"},
      {"x\x7Fy", "xy"},
      {"x\xC2\x85y\xC2\x9Fz", "xyz"},                          // U+0085, U+009F
      {"x\xC2\xA0y\xE2\x80\x8Bz", "x\xC2\xA0y\xE2\x80\x8Bz"},  // U+00A0 and U+200B stay
  };
  for (const Case& c : cases) EXPECT_EQ(base::without_control_characters(c.text), c.expected) << c.text;
}

TEST(Text, TrimsTheUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(base::trim_white_space(U"\t \u00A0\u3000 a b\u2029\u0085\n"), U"a b");
  // Zero-width space and the byte-order mark are not white space.
  EXPECT_EQ(base::trim_white_space(U"\u200Ba\uFEFF"), U"\u200Ba\uFEFF");
  EXPECT_EQ(base::trim_white_space(U" \u2000\u200A "), U"");
}

}  // namespace
