#!/usr/bin/python3
"""A stand-in for the login manager on a private bus: it owns org.freedesktop.login1, answers the session
look-ups, and sends its notices when a test asks through the method Emit of the interface
ai.brimla.test.Login1 on /org/freedesktop/login1 (one of "sleep", "wake", "lock", "inactive")."""

import argparse

import bus_stand_in
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

MANAGER_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="ai.brimla.test.Login1">
    <method name="Emit"><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--session", default="/org/freedesktop/login1/session/_31",
                        help="the session's object path; empty for a process outside any session")
    options = parser.parse_args()

    bus, loop = bus_stand_in.connect(options.address)

    def emit(kind):
        if kind in ("sleep", "wake"):
            bus.emit_signal(None, MANAGER_PATH, MANAGER, "PrepareForSleep", GLib.Variant("(b)", (kind == "sleep",)))
        elif kind == "lock":
            bus.emit_signal(None, options.session, SESSION, "Lock", None)
        elif kind == "inactive":
            bus.emit_signal(None, options.session, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", (SESSION, {"Active": GLib.Variant("b", False)}, [])))
        else:
            return False
        bus.flush_sync(None)
        return True

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method in ("GetSessionByPID", "GetSession"):
            if options.session:
                invocation.return_value(GLib.Variant("(o)", (options.session,)))
            else:
                invocation.return_dbus_error("org.freedesktop.login1.NoSessionForPID", "no session")
        elif method == "Emit":
            if emit(parameters.unpack()[0]):
                invocation.return_value(None)
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "unknown notice")

    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    for interface in node.interfaces:
        bus.register_object(MANAGER_PATH, interface, on_call, None, None)
    bus_stand_in.own_name_and_run(bus, loop, "org.freedesktop.login1")


if __name__ == "__main__":
    main()
