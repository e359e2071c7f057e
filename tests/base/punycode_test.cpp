#include "base/punycode.h"

#include <initializer_list>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Punycode, EncodesAndDecodesTheReferenceStrings) {
  struct Case {
    std::u32string plain;
    std::string encoded;
  };
  for (const auto& c : std::initializer_list<Case>{
           {U"b\u00FCcher", "bcher-kva"},
           {U"\u00FC", "tda"},
           {U"-\u00FC", "--eha"},
           {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
            U"\u064A"
            U"\u061F",
            "egbpdaj6bu4bxfgehfvwxn"},
           {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
           {U"\U0001F4A9", "ls8h"},
       }) {
    EXPECT_EQ(punycode_encode(c.plain), c.encoded) << c.encoded;
    EXPECT_EQ(punycode_decode(c.encoded), c.plain) << c.encoded;
  }
  // Digits are read in either case; basic code points are kept as written.
  EXPECT_EQ(punycode_decode("bcher-KVA"), U"b\u00FCcher");
  EXPECT_EQ(punycode_decode("B-EHA"), U"B\u00FC");
}

TEST(Punycode, RefusesWhatIsNotPunycode) {
  // A leading delimiter with nothing before it is read as a digit; "*" is no digit; a number that ends
  // early or overflows, a value past U+10FFFF or a surrogate, and non-ASCII basic code points are
  // refused.
  for (const char* text :
       {"-tda", "t*a", "t", "99999999", "999999999a", "99999a", "ib9b", "a-qo7g", "\xC3\xBC-tda"}) {
    EXPECT_FALSE(punycode_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace base
