#include "state/crash_sweeper_slot.h"

#include <chrono>

namespace state {
namespace {

struct SweeperChildSlot {
  std::mutex mutex;
  std::optional<platform::Process> child;
};

// Never destroyed: the gate may run on a worker thread while the process's static objects are being
// torn down.
SweeperChildSlot& CRASH_SWEEPER_CHILD = *new SweeperChildSlot;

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

}  // namespace state
