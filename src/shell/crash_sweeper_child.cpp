#include "shell/crash_sweeper_child.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/exit_notice.h"
#include "platform/process.h"
#include "state/crash_sweeper_slot.h"
#include "state/launch_mode.h"

namespace shell {
namespace {

struct ExitNoticeSlot {
  std::mutex mutex;
  platform::ExitNoticeSender sender;
};

// Never destroyed: the exit notice goes out on the way out while the process's static objects are being
// torn down.
ExitNoticeSlot& EXIT_NOTICE = *new ExitNoticeSlot;

}  // namespace

bool start_crash_sweeper_child(const std::filesystem::path& executable, const std::string& program_name) {
  platform::SpawnRequest request;
  request.executable = executable;
  request.program_name = program_name;
  request.arguments = {std::string(state::kCrashSweeperSwitch),
                       fmt::format("{}", platform::current_process_id())};
  request.inherit_standard_streams = true;
  request.new_session = true;
  // Without the pipe the child still sweeps; it then treats any end of this process as a crash.
  auto notice = platform::make_exit_notice_pipe();
  if (notice) request.descriptors.push_back({platform::kExitNoticeDescriptor, notice->read.get()});

  auto child = platform::spawn_process(request);
  {
    std::lock_guard lock(EXIT_NOTICE.mutex);
    EXIT_NOTICE.sender = child && notice ? std::move(notice->sender) : platform::ExitNoticeSender();
  }
  auto slot = state::lock_crash_sweeper_child();
  if (!child) {
    slot.set(std::nullopt);
    return false;
  }
  slot.set(std::move(*child));
  return true;
}

void start_crash_sweeper_child() {
  auto path = platform::current_executable_path();
  if (!path) {
    state::lock_crash_sweeper_child().set(std::nullopt);
    return;
  }
  // The running image rather than the path: after an update replaced the file, the path names another
  // program.
  start_crash_sweeper_child(platform::running_executable_image(), path->string());
}

void announce_orderly_exit() {
  std::lock_guard lock(EXIT_NOTICE.mutex);
  EXIT_NOTICE.sender.announce();
}

}  // namespace shell
