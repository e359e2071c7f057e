// The stand-in login manager (fake_login1.py) on a private bus: it answers the session look-ups and sends
// the sleep and session notices when asked.
#pragma once

#include <memory>
#include <string>

#include "support/stand_in_service.h"

namespace test {

class FakeLogin1 {
 public:
  // Starts it on the bus at `address`; `session_path` empty plays a process outside any session. Nothing
  // when it does not come up.
  static std::unique_ptr<FakeLogin1> start(
      const std::string& address, const std::string& session_path = "/org/freedesktop/login1/session/_31");

  // Sends one notice ("sleep", "wake", "lock", "inactive") and answers once it is on the bus.
  bool emit(const std::string& kind) const;

 private:
  FakeLogin1(std::unique_ptr<StandInService> service, std::string address)
      : service_(std::move(service)), address_(std::move(address)) {}
  std::unique_ptr<StandInService> service_;
  std::string address_;
};

}  // namespace test
