#include "support/fake_login1.h"

namespace test {

std::unique_ptr<FakeLogin1> FakeLogin1::start(const std::string& address, const std::string& session_path) {
  auto service = StandInService::start("fake_login1.py", {"--address", address, "--session", session_path});
  if (!service) return nullptr;
  return std::unique_ptr<FakeLogin1>(new FakeLogin1(std::move(service), address));
}

bool FakeLogin1::emit(const std::string& kind) const {
  // gdbus registers with the bus first; a client that does not would have its call dropped.
  return run_quietly({"/usr/bin/gdbus", "call", "--address", address_, "--dest", "org.freedesktop.login1",
                      "--object-path", "/org/freedesktop/login1", "--method", "ai.brimla.test.Login1.Emit",
                      kind});
}

}  // namespace test
