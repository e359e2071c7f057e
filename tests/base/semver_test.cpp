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

}  // namespace
}  // namespace base
