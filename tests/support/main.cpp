#include <cstring>

#include <gtest/gtest.h>

#include "state/launch_mode.h"
#include "vault/win_sign_child.h"

int main(int argc, char** argv) {
  // The vault lock starts this program as its signing helper, as the application starts itself.
  if (argc > 1 && std::strcmp(argv[1], "--hello-sign") == 0)
    vault::hello_sign_child(argc > 2 ? state::parse_process_id(argv[2]).value_or(0) : 0);
  // Death tests fork; "threadsafe" re-executes the binary so the child starts from a clean state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
