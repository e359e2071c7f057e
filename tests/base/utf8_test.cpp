#include "base/utf8.h"

#include <initializer_list>

#include <gtest/gtest.h>

#include "base/text.h"

namespace base {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view input;
    std::string_view replaced;
  };
  for (auto c : std::initializer_list<Case>{
           {"a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xA9", "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xA9"},
           {"a\xFF"
            "b",
            "a\xEF\xBF\xBD"
            "b"},
           // A truncated sequence is one replacement, and the byte that cut it short starts afresh.
           {"\xE2\x82"
            "a",
            "\xEF\xBF\xBD"
            "a"},
           {"\xE2\x82", "\xEF\xBF\xBD"},
           // Overlong forms, surrogates and values past U+10FFFF fail at their second byte.
           {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xF0\x9F\x92", "\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(utf8_replace_invalid(c.input), c.replaced) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.replaced) << c.input;
  }
}

TEST(Utf8, ConvertsCodePointsBothWays) {
  std::u32string cps = {U'a', 0xFC, 0x20AC, 0x1F4A9, 0x10FFFF};
  std::string text = code_points_to_utf8(cps);
  EXPECT_EQ(text, "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xA9\xF4\x8F\xBF\xBF");
  EXPECT_EQ(utf8_to_code_points(text), cps);
  EXPECT_FALSE(utf8_to_code_points("a\xC3").has_value());
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
  };
  for (auto c : std::initializer_list<Case>{
           {"  a b\t\r\n", "a b"},
           {"\u00A0\u3000x\u2009\u205F", "x"},
           {"\u0085\u2028\u2029\u202F\u1680\u200Ay", "y"},
           // Not White_Space: the zero-width space, the byte-order mark, NUL and a lone continuation byte.
           {"\u200Bz\uFEFF", "\u200Bz\uFEFF"},
           {std::string_view("\0z", 2), std::string_view("\0z", 2)},
           {"z\x80", "z\x80"},
           {" \v\f ", ""},
           {"", ""}}) {
    EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
  }
}

}  // namespace
}  // namespace base
