// Starting a verified update installer so that it outlives the application: it runs in a session of its
// own, outside the application's job and not tied to this process, with this process's environment and
// current folder, and receives none of its descriptors (its standard streams are the null device).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// Starts `installer` with `arguments` after its path (which it sees as its argument 0). Nothing waits
// for it: the caller is about to end.
//
// Test builds start the program named by $BRIMLA_TEST_INSTALLER_LAUNCHER instead when that is an
// absolute path, giving it the installer's path and then `arguments`, so that tests can see the launch
// without running an installer; release builds read no variable.
std::expected<void, std::error_code> start_installer(const std::filesystem::path& installer,
                                                     const std::vector<std::string>& arguments);

}  // namespace platform
