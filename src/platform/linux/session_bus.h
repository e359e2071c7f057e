// Connections to the user's session bus for the services on it (the keyring, the notification service).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace platform::dbus {

struct ConnectionClose {
  // Closes the connection before dropping it, so that its worker lets go of the socket at once.
  void operator()(GDBusConnection* bus) const;
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The session bus address as GIO finds it ($DBUS_SESSION_BUS_ADDRESS, else the "bus" socket in the
// runtime folder), without its last resort of launching a bus of its own.
std::optional<std::string> session_bus_address();

// A connection of its own to the session bus, never the process-wide shared one: a shared connection
// keeps the bus it first reached for the life of the process, and outlives a bus that restarts. Nothing
// when there is no bus or it does not let us in.
Connection connect_session_bus();

}  // namespace platform::dbus
