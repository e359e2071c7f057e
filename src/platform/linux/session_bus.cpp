/*
 * Finds the user's session bus and opens a separate connection to it, returned in a handle that
 * closes it when dropped. The address is worked out again at each connect, and failure at either
 * stage comes back as an empty handle.
 */
#include "platform/linux/session_bus.h"

#include <cstdlib>

#include <sys/stat.h>

#include "platform/paths.h"

namespace platform::dbus {

void ConnectionClose::operator()(GDBusConnection* bus) const {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

std::optional<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && env[0] != '\0') return env;
  auto runtime = runtime_dir();
  if (!runtime) return std::nullopt;
  const std::string socket = (*runtime / "bus").string();
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // Commas and semicolons separate parts of a D-Bus address, so a path holding one must be
  // percent-encoded or it would be cut short; "/run/user/1000/bus" passes through unchanged.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

Connection connect_session_bus() {
  auto address = session_bus_address();
  if (!address) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Accepts a null error too, so success and failure share this line.
  g_clear_error(&error);
  if (bus == nullptr) return nullptr;
  // A bus that goes away must never end this process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Connection(bus);
}

}  // namespace platform::dbus
