"""What the stand-in services on a private bus share: the connection to the bus and owning the service's
well-known name before telling the test that started them that they are ready."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def connect(address):
    """The connection to the bus at `address`, and a main loop that ends when the bus goes away."""
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    loop = GLib.MainLoop()
    bus.connect("closed", lambda *args: loop.quit())
    return bus, loop


def own_name_and_run(bus, loop, name):
    """Takes `name` (exiting when another holds it), prints "ready" and serves until the bus closes."""
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("the name is taken")
    print("ready", flush=True)
    loop.run()
