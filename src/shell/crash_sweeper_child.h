// Starting the crash-sweeper child of the running application: a second process of the same executable
// that sweeps crash reports while the application runs and after it has ended, and that the hardening
// gate demands before it releases the vault key (state/crash_sweeper_slot.h).
#pragma once

#include <filesystem>
#include <string>

namespace shell {

// Starts the running executable again as the crash sweeper, with the arguments "--crash-sweeper" and
// this process's id, this process's standard streams and environment, and stores it in
// CRASH_SWEEPER_CHILD (nothing when the executable is unknown or the start fails). The child runs in a
// session of its own and is not tied to this process, so it outlives it; it receives the read end of the
// exit notice under its agreed descriptor number.
void start_crash_sweeper_child();
// The same with a given executable (and the program name it sees as its argument 0); answers whether
// the child started.
bool start_crash_sweeper_child(const std::filesystem::path& executable, const std::string& program_name);

// Tells the crash sweeper that this process is about to exit with code 0, so that it sweeps once instead
// of treating the end as a crash. Call it on the way out, only when the exit code is 0, as late as
// possible; later calls do nothing.
void announce_orderly_exit();

}  // namespace shell
