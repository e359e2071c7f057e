// The process entry: every start of the executable runs `run_app` first.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

// The single-instance lock's name.
inline constexpr std::string_view kSingleInstanceName = "ai.brimla.windows.single-instance";
// The stack of the thread that builds the application context; the main thread keeps the default.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// Reads the command line, picks the process's role and runs it; never returns.
[[noreturn]] void run_app();

}  // namespace shell
