// The process entry: every start of the executable runs `run_app` first.
#pragma once

namespace shell {

// Reads the command line, picks the process's role and runs it; never returns.
[[noreturn]] void run_app();

}  // namespace shell
