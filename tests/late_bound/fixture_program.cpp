// Calls a library that it does not link, through entry points of its own:
//   fixture_program bound <library file>   loads the library, fills the entry points, prints what the calls
//                                          answer and exits 0 (1 with the error when they cannot be filled)
//   fixture_program unbound                calls before anything is loaded
#include <dlfcn.h>

#include <cstdio>
#include <string_view>

#include "fixture_calls.h"
#include "host/late_bound.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "bound" && argc > 2) {
    void* handle = ::dlopen(argv[2], RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      return 1;
    }
    if (auto bound = host::bind_late_functions("libbrimla_late_fixture.so", handle); !bound) {
      std::fprintf(stderr, "%s\n", bound.error().c_str());
      return 1;
    }
  } else if (mode != "unbound") {
    return 2;
  }
  std::printf("%d %g\n", add_through_entry_point(2, 40), sum_through_entry_point());
  return 0;
}
