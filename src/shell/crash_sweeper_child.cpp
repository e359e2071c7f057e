#include "shell/crash_sweeper_child.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/exit_notice.h"

namespace shell {
namespace {

struct SweeperChildSlot {
  std::mutex mutex;
  std::optional<platform::Process> child;
};

struct ExitNoticeSlot {
  std::mutex mutex;
  platform::ExitNoticeSender sender;
};

// Never destroyed: the gate may run on a worker thread and the exit notice on the way out while the
// process's static objects are being torn down.
SweeperChildSlot& CRASH_SWEEPER_CHILD = *new SweeperChildSlot;
ExitNoticeSlot& EXIT_NOTICE = *new ExitNoticeSlot;

}  // namespace

bool LockedCrashSweeperChild::running() {
  if (!child_) return false;
  if (child_->running()) return true;
  (void)child_->wait(std::chrono::milliseconds(0));
  return false;
}

LockedCrashSweeperChild lock_crash_sweeper_child() {
  return LockedCrashSweeperChild(std::unique_lock(CRASH_SWEEPER_CHILD.mutex), CRASH_SWEEPER_CHILD.child);
}

bool start_crash_sweeper_child(const std::filesystem::path& executable, const std::string& program_name) {
  platform::SpawnRequest request;
  request.executable = executable;
  request.program_name = program_name;
  request.arguments = {"--crash-sweeper", fmt::format("{}", platform::current_process_id())};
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
  auto slot = lock_crash_sweeper_child();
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
    lock_crash_sweeper_child().set(std::nullopt);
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
