/*
 * Pins both encoders to fixed vectors, feeds the decoders spellings they must refuse, and last
 * runs encoder and decoder against each other over 701 lengths. The decoders answer with an
 * optional, so a refusal differs from the empty byte vector that an empty text yields.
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
  // The last row reaches both characters in which the alphabets differ: 0xfb 0xff splits into 62,
  // 63 and 60, which is +/8 in one and -_8 in the other.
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
  // Zh== has the right length but sets one of the four bits left over after the byte: h is 33,
  // binary 100001, where g is 32. Zm9= does the same with its two spare bits.
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", " Zg==", "Zg==\n", "Z===", "====", "-_8=",
                           "Zm9v!A==", "Zm8==="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
  for (const char* text : {"Zg==", "Zh", "Z", "+/8", "Zm9vY"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

// Long inputs go through the block loops, which test a whole run of groups at once: every length up to a
// few runs round-trips, and one character outside the alphabet is refused wherever it stands.
TEST(Base64, RoundTripsEveryLengthAndRefusesABadCharacterAnywhere) {
  std::vector<std::uint8_t> data(700);
  // 167 is odd, so any 256 neighbouring bytes take every value once.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 167 + 13);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const std::span<const std::uint8_t> part(data.data(), n);
    const std::string text = base64_encode(part);
    ASSERT_EQ(text.size(), base64_encoded_size(n)) << n;
    EXPECT_EQ(base64_decode(text), std::vector<std::uint8_t>(part.begin(), part.end())) << n;
    EXPECT_EQ(base64url_decode(base64url_encode(part)), std::vector<std::uint8_t>(part.begin(), part.end()))
        << n;
  }
  const std::string text = base64_encode(data);
  for (std::size_t at = 0; at < text.size(); ++at) {
    // 700 bytes end in a lone byte, hence two padding characters; putting = there would leave the
    // text valid.
    if (text[at] == '=') continue;
    for (char bad : {'-', '_', '.', ':', '@', '[', '`', '{', ' ', '\0', '\x7f', '\x80', '\xff', '='}) {
      std::string broken = text;
      broken[at] = bad;
      EXPECT_FALSE(base64_decode(broken).has_value()) << at << " " << int(bad);
    }
  }
}

}  // namespace
}  // namespace base
