/*
 * Starts an installer in a session of its own with its three standard streams on the null device,
 * and reports whether the spawn worked, not how the installer later ends.
 */
#include "platform/installer_launch.h"

#include <cstdlib>

#include "platform/process.h"

namespace platform {

std::expected<void, std::error_code> start_installer(const std::filesystem::path& installer,
                                                     const std::vector<std::string>& arguments) {
  SpawnRequest request;
  request.executable = installer;
  request.program_name = installer.string();
  request.arguments = arguments;
#ifdef BRIMLA_TESTING
  if (const char* launcher = std::getenv("BRIMLA_TEST_INSTALLER_LAUNCHER");
      launcher != nullptr && launcher[0] == '/') {
    request.executable = launcher;
    request.program_name = request.executable.filename().string();
    // The launcher is now the executable, so the installer's path goes ahead of the caller's
    // arguments: {"-q"} becomes {installer, "-q"}.
    request.arguments.insert(request.arguments.begin(), installer.string());
  }
#endif
  request.descriptors = {{0, kNullDevice}, {1, kNullDevice}, {2, kNullDevice}};
  // A session of its own is what takes a process out of the application's job.
  request.new_session = true;
  auto child = spawn_process(request);
  if (!child) return std::unexpected(child.error());
  return {};
}

}  // namespace platform
