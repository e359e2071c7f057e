"""Toasts and saved downloads through the real channel in the real page."""

import base64
import json
import os
import subprocess

import pytest

from brimla_e2e import wait_for

FAKE_NOTIFICATIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                  "fake_notifications.py")


@pytest.fixture
def notifications(desktop):
    """The stand-in notification service on the desktop's session bus; answers what it was asked to show."""
    record = os.path.join(desktop.root, "notifications.jsonl")
    service = desktop.spawn(["/usr/bin/python3", FAKE_NOTIFICATIONS, "--address", desktop.bus_address,
                             "--record", record], stdout=subprocess.PIPE, text=True)
    assert service.stdout.readline().strip() == "ready"

    def shown():
        try:
            with open(record) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    return shown


def test_save_download_writes_into_the_downloads_folder(session, desktop):
    data = base64.b64encode(b"exported chat\n").decode()
    assert session.invoke("save_download", {"name": "../chats/export.md", "dataBase64": data}) == {
        "ok": True, "value": "export.md"}
    assert session.invoke("save_download", {"name": "export.md", "dataBase64": data}) == {
        "ok": True, "value": "export 2.md"}
    assert session.invoke("save_download", {"name": "x", "dataBase64": "eA"}) == {"ok": False, "error": "bad data"}
    folder = os.path.join(desktop.home, "Downloads")
    assert sorted(os.listdir(folder)) == ["export 2.md", "export.md"]
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            assert f.read() == b"exported chat\n"


def test_notify_is_skipped_while_the_window_has_the_focus(session, desktop, notifications):
    window = desktop.main_window()
    desktop.xdotool("windowfocus", "--sync", window)
    wait_for(lambda: session.execute("return document.hasFocus()"), what="the page to have the focus")
    assert session.invoke("notify", {"title": "while focused", "body": "b"}) == {"ok": True, "value": False}

    # Focus elsewhere (the root window): the toast is shown once the window has seen its focus go. Calls
    # that still find it focused show nothing, so exactly one toast arrives.
    # With the focus on the root window the keys go to the window under the pointer: move it off first.
    x, y, width, height = desktop.window_geometry(window)
    outside = (x + width + 10, y) if x > 20 else (x, y + height + 10)
    desktop.xdotool("mousemove", "--sync", str(outside[0]), str(outside[1]))
    root = desktop.xdotool("search", "--maxdepth", "0", "--name", "").split()[0]
    desktop.xdotool("windowfocus", "--sync", root)
    toast = {"title": "Review done & <ok>", "body": "line\nbreak"}
    wait_for(lambda: session.invoke("notify", toast) == {"ok": True, "value": True}, what="a toast to be shown")

    # Toasts reach the service in the order of the calls, so a skipped one would come first.
    shown = wait_for(notifications, what="the toast")
    assert [(n["summary"], n["body"]) for n in shown] == [("Review done & <ok>", "linebreak")]
    assert shown[0]["app_name"] == "Brimla"
    assert shown[0]["hints"] == {"desktop-entry": "ai.brimla.windows"}
    assert session.invoke("notify_status") == {"ok": True, "value": "granted"}
    assert session.invoke("notify_permission") == {"ok": True, "value": True}


# Builds the Base64 text of `size` zero bytes in the page ("AAAA" is three of them) and saves it.
SAVE_ZEROS = """
const [size, extra, done] = arguments;
const groups = Math.floor(size / 3), rest = size % 3;
const text = "AAAA".repeat(groups + extra) + (rest === 1 ? "AA==" : rest === 2 ? "AAA=" : "");
window.__BRIMLA__.invoke("save_download", {name: "large.bin", dataBase64: text}).then(
    (value) => done({ok: true, value}), (error) => done({ok: false, error}));
"""


def test_the_largest_save_the_command_allows_passes_the_channel(session, desktop):
    def save(size, extra):
        session._call("POST", f"/session/{session.id}/timeouts", {"script": 600000})
        return session._call("POST", f"/session/{session.id}/execute/async",
                             {"script": SAVE_ZEROS, "args": [size, extra]}, timeout=600)

    # 200 MiB, 279,620,268 characters of Base64: the command's own limits decide.
    assert save(209715200, 0) == {"ok": True, "value": "large.bin"}
    assert os.path.getsize(os.path.join(desktop.home, "Downloads", "large.bin")) == 209715200
    # 94,934 more groups of four: 280,000,004 characters, past the command's text limit, answered by it.
    assert save(209715200, 94934) == {"ok": False, "error": "size"}
