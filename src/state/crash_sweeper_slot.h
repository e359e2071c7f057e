// CRASH_SWEEPER_CHILD: the crash-sweeper child of the running application, stored by the start-up that
// starts it and demanded by the hardening gate before it releases the vault key.
#pragma once

#include <mutex>
#include <optional>

#include "platform/process.h"

namespace state {

// CRASH_SWEEPER_CHILD, held: the slot's mutex stays taken until this is dropped.
class LockedCrashSweeperChild {
 public:
  LockedCrashSweeperChild(std::unique_lock<std::mutex> lock, std::optional<platform::Process>& child)
      : lock_(std::move(lock)), child_(child) {}

  // Whether a child is stored and still runs. A child that has ended, or whose state cannot be queried,
  // is not running; an ended child's exit status is collected here (its value is not used).
  bool running();
  // Stores `child` (or nothing); an earlier child is let go, not ended.
  void set(std::optional<platform::Process> child) { child_ = std::move(child); }
  std::optional<platform::Process>& child() { return child_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<platform::Process>& child_;
};

// Takes CRASH_SWEEPER_CHILD's mutex.
LockedCrashSweeperChild lock_crash_sweeper_child();

}  // namespace state
