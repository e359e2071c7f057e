#include "base/semver.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SemVer, ReadsTheParts) {
  auto v = parse_semver("1.1.2");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_EQ(v->pre_release, "");

  auto full = parse_semver("10.0.18446744073709551615-rc.1.x-y+build.007");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->patch, 18446744073709551615u);
  EXPECT_EQ(full->pre_release, "rc.1.x-y");
  EXPECT_EQ(full->build, "build.007");
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"",       "1",           "1.1",           "1.1.2.3",    "v1.1.2",    " 1.1.2",
        "1.1.2 ", "01.1.2",      "1.01.2",        "1.1.02",     "1.1.-2",    "1.1.2-",
        "1.1.2+", "1.1.2-rc..1", "1.1.2-01",      "1.1.2-rc_1", "1.1.2+a+b", "1.1.18446744073709551616",
        "1..2",   "a.b.c",       "1.1.2-\xc3\xa9"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
  }
  for (const char* text : {"0.0.0", "1.1.2-0", "1.1.2-alpha-1", "1.1.2+01", "1.1.2-0a"}) {
    EXPECT_TRUE(parse_semver(text).has_value()) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each text ranks strictly below the next one (the order of the semantic versioning rules' own
  // example, with the numbers and a long number in front).
  const char* ascending[] = {"0.9.99",        "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",         "1.0.1",
                             "1.1.2",         "1.2.0",
                             "1.10.0",        "2.0.0-99999999999",
                             "2.0.0-a",       "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto low = parse_semver(ascending[i]);
    auto high = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare_semver(*low, *high), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_semver(*high, *low), std::strong_ordering::greater) << ascending[i + 1];
  }
  // The build part does not count.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.0+a"), *parse_semver("1.2.0+b.7")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_semver(*parse_semver("1.2.0-rc.1+x"), *parse_semver("1.2.0-rc.1")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace base
