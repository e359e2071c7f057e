#!/usr/bin/python3
"""A stand-in for the desktop's notification service on a private bus: it owns
org.freedesktop.Notifications, announces the capabilities it is given, and appends every notification it
is asked to show to a file, one JSON object a line, before it answers the call."""

import argparse
import json

import bus_stand_in
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/Notifications"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--record", required=True, help="the file that receives one line per notification")
    parser.add_argument("--capabilities", default="body", help="comma-separated, for GetCapabilities")
    options = parser.parse_args()
    capabilities = [c for c in options.capabilities.split(",") if c]

    bus, loop = bus_stand_in.connect(options.address)
    shown = [0]

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake-notifications", "test", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = parameters.unpack()
            shown[0] += 1
            with open(options.record, "a") as f:
                f.write(json.dumps({"app_name": app_name, "replaces_id": replaces_id, "app_icon": icon,
                                    "summary": summary, "body": body, "actions": actions, "hints": hints,
                                    "expire_timeout": timeout}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (shown[0],)))
        else:
            invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)
    bus_stand_in.own_name_and_run(bus, loop, "org.freedesktop.Notifications")


if __name__ == "__main__":
    main()
