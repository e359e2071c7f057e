// A D-Bus session bus of the test's own, and a keyring service (gnome-keyring-daemon) on it, so that code
// that talks to the session bus can be tested without the real user's bus or keyring. Both daemons run
// with the calling process's environment (point HOME and the XDG folders at temporary ones first) and
// end with their objects.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace test {

class SessionBus {
 public:
  // Starts a bus listening in `folder`. The bus starts no service on demand. Nothing when dbus-daemon
  // is missing or does not come up.
  static std::unique_ptr<SessionBus> start(const std::filesystem::path& folder);
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

  const std::string& address() const { return address_; }
  // Whether some connection owns `name` on the bus (asked with dbus-send).
  bool name_has_owner(const std::string& name) const;

 private:
  SessionBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
  pid_t pid_;
  std::string address_;
};

class Keyring {
 public:
  // Starts gnome-keyring-daemon with its Secret Service on `bus`, its login keyring (kept under
  // $XDG_DATA_HOME/keyrings) created or unlocked with a fixed password, and waits until it answers.
  // Nothing when the daemon is missing or does not come up.
  static std::unique_ptr<Keyring> start(const SessionBus& bus);
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  ~Keyring() { stop(); }

  // Ends the daemon and waits until its name has left the bus.
  void stop();

 private:
  Keyring(pid_t pid, const SessionBus& bus) : pid_(pid), bus_(bus) {}
  pid_t pid_;
  const SessionBus& bus_;
};

}  // namespace test
