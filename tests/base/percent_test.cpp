#include "base/percent.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  using namespace std::string_view_literals;
  for (auto c : std::initializer_list<Case>{{"/a%20b", "/a b"},
                                            {"/%C3%BCn%c3%afc",
                                             "/\xc3\xbcn\xc3\xaf"
                                             "c"},
                                            {"/a%2Fb", "/a/b"},
                                            {"%", "%"},
                                            {"/100%", "/100%"},
                                            {"/a%4", "/a%4"},
                                            {"/a%zz%4g", "/a%zz%4g"},
                                            {"/%%41", "/%A"},
                                            {"/x%00y", "/x\0y"sv},
                                            {"", ""}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace base
