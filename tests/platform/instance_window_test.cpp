/*
 * Checks how same_executable_path decides whether two path strings name the same program.
 */
#include "platform/instance_window.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace platform {
namespace {

TEST(InstanceWindow, SameExecutableByPathAlsoAfterTheFileWasReplaced) {
  struct Case {
    const char* ours;
    const char* theirs;
    bool same;
  };
  // Linux appends " (deleted)" to the /proc link of a running executable whose file was removed or
  // replaced, so the suffix is ignored on either side. The rest must match exactly: case counts,
  // and a shared prefix, as with brimla2, is not enough.
  for (auto c : std::initializer_list<Case>{{"/opt/brimla/brimla", "/opt/brimla/brimla", true},
                                            {"/opt/brimla/brimla", "/opt/brimla/brimla (deleted)", true},
                                            {"/opt/brimla/brimla (deleted)", "/opt/brimla/brimla", true},
                                            {"/opt/brimla/brimla", "/opt/Brimla/brimla", false},
                                            {"/opt/brimla/brimla", "/opt/brimla/brimla2", false},
                                            {"/opt/brimla/brimla", "/usr/bin/python3", false},
                                            {"", "", false}}) {
    EXPECT_EQ(same_executable_path(c.ours, c.theirs), c.same) << c.ours << " / " << c.theirs;
  }
}

}  // namespace
}  // namespace platform
