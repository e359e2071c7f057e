/*
 * Finds out by a trial run of bubblewrap whether the web engine's sandbox can work here. start()
 * checks that both tools can be executed and launches the run without waiting for it; result()
 * collects the outcome later and may block.
 */
#include "platform/web_sandbox.h"

#include <chrono>

#include <unistd.h>

namespace platform {
namespace {

// The engine starts these by these paths.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

}  // namespace

WebSandboxProbe WebSandboxProbe::start() {
  WebSandboxProbe probe;
  for (const char* tool : {kBubblewrap, kDbusProxy}) {
    if (::access(tool, X_OK) != 0) {
      probe.failed_ = std::string(tool) + " is missing";
      return probe;
    }
  }
  // The namespaces the engine asks for; "true" runs from the read-only view of the whole system.
  SpawnRequest request;
  request.executable = kBubblewrap;
  request.arguments = {"--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--", "/bin/true"};
  auto child = spawn_process(request);
  if (!child) {
    probe.failed_ = "bubblewrap could not be started: " + child.error().message();
  } else {
    probe.child_ = std::move(*child);
  }
  return probe;
}

std::expected<void, std::string> WebSandboxProbe::result() {
  if (failed_) return std::unexpected(*failed_);
  if (!child_) return std::unexpected(std::string("the sandbox probe was already asked"));
  // Taken out before the wait, so a second call gets the "already asked" error; a failure noted by
  // start() stays in failed_ and is reported on every call.
  Process child = std::move(*child_);
  child_.reset();
  // With the second wait after the kill, which collects the ended child, this can take about four
  // seconds.
  auto status = child.wait(std::chrono::seconds(2));
  if (!status) {
    (void)child.kill();
    (void)child.wait(std::chrono::seconds(2));
    return std::unexpected(std::string("bubblewrap did not finish"));
  }
  if (status->signalled || status->code != 0) {
    return std::unexpected(std::string("bubblewrap cannot make its namespaces here"));
  }
  return {};
}

}  // namespace platform
