// The system's notices that the machine is going to sleep or the user's session was locked.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

enum class SessionNotice : std::uint8_t {
  suspending = 1,      // the system is about to sleep
  session_locked = 2,  // this session was locked (or its display disconnected)
};

// Watches on the calling thread and returns only when the watch has ended. `on_watching` is called once
// with true when the notices are subscribed, or false when they cannot be (the service is missing or
// refuses); after a true it is called with false when the watch ends. `on_notice` is called on the calling
// thread for every notice.
void run_session_watch(const std::function<void(bool watching)>& on_watching,
                       const std::function<void(SessionNotice)>& on_notice);

}  // namespace platform
