/*
 * Checks the standard and URL-safe Base64 codecs in both directions, then the spellings that each
 * decoder must refuse.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url;
  };
  // The last row tells the alphabets apart: the bits of fb ff split into the values 62, 63 and 60,
  // and the first two are + and / in one alphabet, - and _ in the other.
  for (auto c : std::initializer_list<Case>{{"", "", ""},
                                            {"f", "Zg==", "Zg"},
                                            {"fo", "Zm8=", "Zm8"},
                                            {"foo", "Zm9v", "Zm9v"},
                                            {"foob", "Zm9vYg==", "Zm9vYg"},
                                            {"\xfb\xff", "+/8=", "-_8"}}) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.standard);
    EXPECT_EQ(base64url_encode(bytes(c.plain)), c.url);
    EXPECT_EQ(base64_decode(c.standard), bytes(c.plain));
    EXPECT_EQ(base64url_decode(c.url), bytes(c.plain));
  }
}

TEST(Base64, AcceptsOnlyTheCanonicalForm) {
  // "Zh==" would decode to "f" like "Zg==", but h is 33 (100001) and leaves an unused bit set.
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", " Zg==", "Zg==\n", "Z===", "====", "-_8=",
                           "Zm9v!A==", "Zm8==="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
  for (const char* text : {"Zg==", "Zh", "Z", "+/8", "Zm9vY"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace base
