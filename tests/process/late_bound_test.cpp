// Entry points into a library that a program does not link but loads while it runs, on a library of the
// tests' own: the calls reach it once it is loaded, however the loader is told to bind; a call before
// ends through the wipe; a copy of the library that lacks a function, and a use of one of its variables,
// are refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> environment(bool bind_now) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
  }
  if (bind_now) env.emplace_back("LD_BIND_NOW=1");
  return env;
}

TEST(LateBoundEntryPoints, ReachTheLibraryOnceLoadedAndEndThroughTheWipeBefore) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool bind_now;
    int code;
    const char* out;
    const char* err;
  };
  // The variadic call adds its four floating-point arguments, which arrive only as the caller passed them.
  const Case cases[] = {
      {"loaded", {"bound", BRIMLA_LATE_FIXTURE_LIBRARY}, false, 0, "42 42\n", ""},
      {"loaded, every call bound at start", {"bound", BRIMLA_LATE_FIXTURE_LIBRARY}, true, 0, "42 42\n", ""},
      // The wipe's 3597, of which a parent sees 13: no jump to nowhere, no signal.
      {"called before loading", {"unbound"}, false, 3597 & 0xFF, "", ""},
      {"called before loading, every call bound at start", {"unbound"}, true, 3597 & 0xFF, "", ""},
      {"an older copy without one of the functions",
       {"bound", BRIMLA_LATE_FIXTURE_OLDER_LIBRARY},
       false,
       1,
       "",
       "libbrimla_late_fixture.so has no function late_fixture_sum\n"},
  };
  for (const Case& c : cases) {
    auto outcome = test::run_process(BRIMLA_LATE_FIXTURE_PROGRAM, c.arguments, environment(c.bind_now));
    EXPECT_TRUE(outcome.exited) << c.what;
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.out, c.out) << c.what;
    EXPECT_EQ(outcome.err, c.err) << c.what;
  }
}

TEST(LateBoundEntryPoints, AUseOfALibraryVariableFailsTheBuildByName) {
  test::TempDir dir;
  const fs::path assembly = dir.path() / "entries.S";
  const fs::path table = dir.path() / "table.cpp";
  auto outcome = test::run_process(
      BRIMLA_LATE_BOUND_ENTRIES,
      {"--library", BRIMLA_LATE_FIXTURE_LIBRARY, "--input", BRIMLA_LATE_FIXTURE_VARIABLE_USE, "--assembly",
       assembly.string(), "--table", table.string()},
      environment(false));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 1);
  // The archive member that uses it, the variable and its library.
  EXPECT_NE(outcome.err.find("libbrimla_late_fixture_variable_use.a(uses_a_variable_of_the_library.c.o) uses "
                             "late_fixture_counter, a variable of libbrimla_late_fixture.so"),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(fs::exists(assembly));
  EXPECT_FALSE(fs::exists(table));
}

}  // namespace
