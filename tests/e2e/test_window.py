"""The main window: the packed page under its policy, the command channel and its access check."""

import subprocess
import time

from brimla_e2e import EXE, Session, UrlLaunches, wait_for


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


WITNESSES = [("dictation_start", '{"locale":"en-US"}'), ("open_external", '{"url":"https://example.test/witness"}')]
OPAQUE = {"status": 0, "headers": {}, "body": ""}


def test_requests_without_the_pages_own_origin_never_reach_a_command(desktop):
    # Each witness command shows when it ran: a page event, a start of the URL handler.
    launches = UrlLaunches(desktop)
    s = Session(desktop, extra_env=launches.env)
    try:
        s.execute("window.__shellEvents = [];"
                  "window.addEventListener('brimla-mac', (e) => window.__shellEvents.push(e.detail));")
        for name, body in WITNESSES:
            url = f"ipc://localhost/{name}"
            # The engine sends a no-cors request without an Origin. It answers with an opaque response,
            # so it was sent, and the content policy let it through.
            assert s.fetch(url, {"method": "POST", "body": body, "mode": "no-cors"}) == OPAQUE, name
            assert s.fetch(url, {"mode": "no-cors"}) == OPAQUE, name
            # An image is a GET without an Origin too; the content policy stops it first.
            s.execute("const i = new Image(); i.src = arguments[0]; document.body.append(i);", url)
        # A sandboxed frame has an opaque origin: its requests carry the Origin "null", or none.
        s.execute("const f = document.createElement('iframe'); f.id = 'sandboxed';"
                  "f.setAttribute('sandbox', 'allow-scripts'); document.body.append(f);")
        frame = s._call("POST", f"/session/{s.id}/element", {"using": "css selector", "value": "#sandboxed"})
        s._call("POST", f"/session/{s.id}/frame", {"id": frame})
        assert s.execute("return self.origin") == "null"
        for name, body in WITNESSES:
            url = f"ipc://localhost/{name}"
            # The refusal carries no permission for this origin to read it.
            assert "error" in s.fetch(url, {"method": "POST", "body": body}), name
            assert s.fetch(url, {"method": "POST", "body": body, "mode": "no-cors"}) == OPAQUE, name
        s._call("POST", f"/session/{s.id}/frame/parent", {})

        time.sleep(1)
        assert s.execute("return window.__shellEvents") == []
        assert launches.lines() == []
        # The page's own calls do reach them.
        for name, body in WITNESSES:
            assert s.fetch(f"ipc://localhost/{name}", {"method": "POST", "body": body})["status"] == 200, name
        wait_for(lambda: s.execute("return window.__shellEvents.length") == 1, what="the page event")
        assert launches.wait_for(1) == ["https://example.test/witness"]
    finally:
        s.close()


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
