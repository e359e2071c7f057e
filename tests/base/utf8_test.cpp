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

// The check that runs on long texts works on blocks and compares each byte with the ones before it: every
// pair of bytes, and the lead bytes of longer sequences with the bytes that decide them, land on each side of
// a block's edge and at the end, and the check must agree with the byte-by-byte decoder on each.
TEST(Utf8, CheckAgreesWithTheDecoderAcrossBlockEdges) {
  auto agree = [](const std::string& text) {
    return is_valid_utf8(text) == utf8_to_code_points(text).has_value();
  };
  const unsigned char deciding[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char following[] = {0x7F, 0x80, 0xBF, 0xC0};
  std::size_t disagreements = 0;
  for (std::size_t offset : {0, 29, 30, 31, 62, 63}) {
    const std::string before(offset, 'a');
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        std::string pair = before + static_cast<char>(a) + static_cast<char>(b);
        disagreements += !agree(pair) + !agree(pair + "z");
      }
      if (a < 0xC0) continue;
      for (unsigned char b : deciding) {
        for (unsigned char c : following) {
          std::string triple = before + static_cast<char>(a) + static_cast<char>(b) + static_cast<char>(c);
          disagreements += !agree(triple) + !agree(triple + "z");
          for (unsigned char d : following) disagreements += !agree(triple + static_cast<char>(d));
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
  // A long text: well-formed, then broken at a few places far into it.
  std::string text;
  while (text.size() < 100000)
    text +=
        "Der Bericht \xC3\xBC"
        "ber Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x92\xA9 ";
  EXPECT_TRUE(is_valid_utf8(text));
  for (std::size_t at : {std::size_t{40000}, std::size_t{99999}, text.size() - 1}) {
    std::string broken = text;
    broken[at] = static_cast<char>(0xC3);
    broken.insert(at + 1, "a");
    EXPECT_FALSE(is_valid_utf8(broken)) << at;
  }
  EXPECT_FALSE(is_valid_utf8(text + "\xE2\x82"));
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
