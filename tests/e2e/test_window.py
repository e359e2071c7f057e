"""The main window: the packed page under its policy, the command channel and its access check."""

import subprocess
import time

from brimla_e2e import EXE, wait_for


def test_the_window_shows_the_application_page_at_its_size(session):
    assert session.url() == "brimla://localhost/index.html"
    assert session.execute("return document.title") == "Brimla"
    size = session.execute("return [window.innerWidth, window.innerHeight]")
    assert size == [1180, 820]
    # The stand-in page ran its module script under the policy and reached the shell.
    wait_for(lambda: session.execute("return document.documentElement.dataset.checksDone") == "true",
             what="the page's checks")


def test_the_bridge_cannot_be_replaced_by_page_script(session):
    replaced = session.execute("""
        try { window.__BRIMLA__ = null; } catch (e) {}
        try { delete window.__BRIMLA__; } catch (e) {}
        return typeof window.__BRIMLA__.invoke;""")
    assert replaced == "function"


def test_the_access_check_refuses_ungranted_and_differently_cased_names(session):
    for name in ["not_a_command", "App_Info", "APP_INFO", "plugin:window|close", "plugin:updater|check", ""]:
        answer = session.invoke(name)
        assert answer == {"ok": False, "error": f"Command {name} not allowed by ACL"}, name


def test_the_channel_takes_only_posts_from_the_page(session):
    got = session.fetch("ipc://localhost/app_info", {"method": "GET"})
    assert got["status"] == 400
    assert got["body"] == '"Command app_info not allowed by ACL"'
    assert got["headers"]["content-type"].startswith("application/json")


def test_navigations_to_the_channel_or_outside_pages_are_refused(session):
    for url in ["ipc://localhost/app_info", "http://127.0.0.1:9/", "data:text/html,<p>x</p>", "about:blank"]:
        session.execute("window.location.href = arguments[0]", url)
        time.sleep(0.3)
        assert session.url() == "brimla://localhost/index.html", url


def test_window_open_never_opens_a_window(session):
    session.execute("window.open('brimla://localhost/index.html'); window.open('https://127.0.0.1/x')")
    time.sleep(0.5)
    handles = session._call("GET", f"/session/{session.id}/window/handles")
    assert len(handles) == 1


def test_closing_the_window_ends_the_process_with_status_0(desktop):
    app = desktop.spawn([EXE], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: "page loaded" in (app.stderr.readline() or ""), timeout=60, what="the page to load")
    window = wait_for(lambda: desktop.xdotool("search", "--onlyvisible", "--name", "^Brimla$", check=False), what="the window")
    window = window.split()[0]
    geometry = desktop.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=") for line in geometry.splitlines())
    x, y, width = int(values["X"]), int(values["Y"]), int(values["WIDTH"])
    # The close button of the title bar, at its right end.
    desktop.xdotool("mousemove", str(x + width - 20), str(y + 20), "click", "1")
    assert app.wait(timeout=30) == 0
