// The process-wide flags that tell the hardening gate whether the process is in its protected shape.
// Each is written once or kept current by the step that owns it, with an atomic exchange, and read
// without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace vault {

enum class FlagState : std::uint8_t { unset = 0, in_place = 1, failed = 2 };

class HardeningFlag {
 public:
  void set(FlagState state) { value_.exchange(static_cast<std::uint8_t>(state)); }
  FlagState get() const { return static_cast<FlagState>(value_.load()); }

 private:
  std::atomic<std::uint8_t> value_{0};
};

inline HardeningFlag webview_environment_flag;
inline HardeningFlag webview_hardened_flag;
inline HardeningFlag lock_watch_flag;
inline HardeningFlag browser_job_flag;
inline HardeningFlag crash_reports_blocked_flag;

}  // namespace vault
