#include "platform/web_sandbox.h"

#include <chrono>

#include <unistd.h>

#include "platform/process.h"

namespace platform {
namespace {

// The engine starts these by these paths.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

}  // namespace

std::expected<void, std::string> web_sandbox_can_run() {
  for (const char* tool : {kBubblewrap, kDbusProxy}) {
    if (::access(tool, X_OK) != 0) return std::unexpected(std::string(tool) + " is missing");
  }
  // The namespaces the engine asks for; "true" runs from the read-only view of the whole system.
  SpawnRequest probe;
  probe.executable = kBubblewrap;
  probe.arguments = {"--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--", "/bin/true"};
  auto child = spawn_process(probe);
  if (!child) return std::unexpected("bubblewrap could not be started: " + child.error().message());
  auto status = child->wait(std::chrono::seconds(2));
  if (!status) {
    (void)child->kill();
    (void)child->wait(std::chrono::seconds(2));
    return std::unexpected(std::string("bubblewrap did not finish"));
  }
  if (status->signalled || status->code != 0) {
    return std::unexpected(std::string("bubblewrap cannot make its namespaces here"));
  }
  return {};
}

}  // namespace platform
