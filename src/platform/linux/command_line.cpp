#include "platform/command_line.h"

namespace platform {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> list;
  return list;
}

// The C library runs the functions of .init_array with the program's own argc, argv and envp before
// main, so the command line is known without /proc and before anything could change argv.
void capture(int argc, char** argv, char**) {
  auto& list = arguments();
  list.clear();
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) list.emplace_back(argv[i]);
}

[[gnu::used, gnu::section(".init_array")]] void (*const capture_at_start)(int, char**, char**) = capture;

}  // namespace

const std::vector<std::string>& command_line() {
  return arguments();
}

}  // namespace platform
