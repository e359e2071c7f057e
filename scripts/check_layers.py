#!/usr/bin/python3
"""Checks that every source file under src/ includes only its own layer and the layers below it, and that
the application's layers include no toolkit, engine or operating-system header.

Layers in their order of use: base, platform, host, state, vault, services, shell; `main.cpp` sits on
top. Prints each include that breaks the rule and exits 1 when there is one.

Usage: scripts/check_layers.py [src folder]"""

import os
import re
import sys

ORDER = ["base", "platform", "host", "state", "vault", "services", "shell"]
# What each layer may include besides its own folder and the layers below it.
BELOW = {layer: set(ORDER[:i]) for i, layer in enumerate(ORDER)}
# Host sees only base: it reaches the operating system through the toolkit.
BELOW["host"] = {"base"}
# Above the host, only the standard library and the project's portable libraries.
SYSTEM = re.compile(r"<(sys/|unistd\.h|fcntl\.h|linux/|gtk/|gdk/|glib|gio/|webkit|X11/|security/|libsecret)")
INCLUDE = re.compile(r'^\s*#\s*include\s+(["<])([^">]+)[">]', re.M)


def check(src):
    faults = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            layer = relative.split(os.sep)[0] if os.sep in relative else None
            allowed = ({layer} | BELOW[layer]) if layer in BELOW else set(ORDER)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for quote, target in INCLUDE.findall(text):
                if quote == '"':
                    top = target.split("/")[0]
                    if top in ORDER and top not in allowed:
                        faults.append(f"{relative}: includes {target}, above or beside its layer")
                elif layer in ORDER[ORDER.index("state"):] and SYSTEM.match("<" + target):
                    faults.append(f"{relative}: includes <{target}>, a system header above the platform layer")
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    faults = check(src)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
