"""What hostile content can reach through the web view: the host rule against every spelling of an
address, frames against the navigation policy, an internal page inside an outside page, command names
as sent and events as data. A stand-in for the product web site serves its pages on 127.0.0.1:443
(the test build's site, embed and image host), and a recorder on 127.0.0.2, a host that is not
allowed, counts every connection that reaches it."""

import base64
import fcntl
import hashlib
import os
import socket
import tempfile
import threading
import time

import pytest

from brimla_e2e import HttpsServer, Session, UrlLaunches, wait_for

HOME = "brimla://localhost/index.html"
VIDEO = "dQw4w9WgXcQ"
TRAILER = f"https://127.0.0.1/trailer-frame#{VIDEO}"
PIXEL = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


class Recorder:
    """Counts the TCP connections that reach 127.0.0.2 on its port; answers nothing."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.2", 0))
        self._socket.listen(64)
        self._socket.settimeout(0.2)
        self.port = self._socket.getsockname()[1]
        self.connections = 0
        self._stopped = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stopped:
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            connection.close()

    def close(self):
        self._stopped = True
        self._thread.join()
        self._socket.close()


def websocket_handshake(request):
    """Accepts a WebSocket upgrade, holds the connection a moment, then drops it."""
    key = request.headers.get("Sec-WebSocket-Key", "")
    accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    request.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    request.wfile.flush()
    time.sleep(1)
    request.close_connection = True


@pytest.fixture
def site(desktop):
    """The site's stand-in on port 443, which only one test on this machine can hold at a time."""
    lock = open(os.path.join(tempfile.gettempdir(), "brimla-e2e-site-443.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        server = HttpsServer(desktop, port=443)
    except PermissionError:
        lock.close()
        pytest.skip("this user cannot serve port 443")
    server.on("/trailer-frame", "<!doctype html><title>trailer</title><body>trailer</body>", content_type="text/html")
    server.on("/pixel.png", PIXEL, content_type="image/png")
    server.on("/ok", "ok", content_type="text/plain", headers={"Access-Control-Allow-Origin": "*"})
    server.on("/ws", websocket_handshake)
    yield server
    server.close()
    lock.close()


@pytest.fixture
def recorder():
    r = Recorder()
    yield r
    r.close()


@pytest.fixture
def launches(desktop):
    return UrlLaunches(desktop)


@pytest.fixture
def app(desktop, site, launches):
    s = Session(desktop, extra_env={"BRIMLA_TEST_WEB_CERTIFICATE": site.cert_file, **launches.env})
    yield s
    s.close()


def open_outside_page(app):
    """Puts the admitted outside page (the trailer page) at the top, where no policy of ours applies."""
    app.navigate(TRAILER)
    wait_for(lambda: app.url() == TRAILER and app.execute("return document.readyState") == "complete",
             what="the trailer page")


# Answers whether the load reached a server that answered it.
LOAD = """
const [url, kind, done] = arguments;
try {
  if (kind === "image") {
    const image = new Image();
    image.onload = () => done(true);
    image.onerror = () => done(false);
    image.src = url;
  } else if (kind === "fetch") {
    fetch(url, {mode: "no-cors", cache: "no-store"}).then(() => done(true), () => done(false));
  } else if (kind === "xhr") {
    const request = new XMLHttpRequest();
    request.onload = () => done(true);
    request.onerror = () => done(false);
    request.open("GET", url);
    request.send();
  } else {
    const socket = new WebSocket(url);
    socket.onopen = () => { socket.close(); done(true); };
    socket.onerror = () => done(false);
  }
} catch (e) {
  done(false);
}
setTimeout(() => done(false), 5000);
"""


def test_no_spelling_of_an_address_gets_past_the_host_rule(app, recorder):
    open_outside_page(app)
    port = recorder.port
    # Allowed hosts written as the user name, and the recorder's own address written every other way
    # the URL parser reads it.
    authorities = [f"127.0.0.1:x@127.0.0.2:{port}", f"127.0.0.1@127.0.0.2:{port}", f"127.0.0.1:443@127.0.0.2:{port}",
                   f"localhost:x@127.0.0.2:{port}", f"a.static.brimla.test:x@127.0.0.2:{port}",
                   f"127.0.0.2:{port}", f"127.0.0.2.:{port}", f"127.0.0.%32:{port}", f"0x7f.0.0.2:{port}",
                   f"2130706434:{port}", f"[::ffff:127.0.0.2]:{port}", f"\uff11\uff12\uff17.\uff10.\uff10.\uff12:{port}"]
    for kind in ["image", "fetch", "xhr", "websocket"]:
        scheme = "wss" if kind == "websocket" else "https"
        for authority in authorities:
            url = f"{scheme}://{authority}/probe"
            assert app.execute_async(LOAD, url, kind) is False, url
    time.sleep(0.5)
    assert recorder.connections == 0
    # The plain allowed host still loads, each way.
    assert app.execute_async(LOAD, "https://127.0.0.1/pixel.png", "image") is True
    assert app.execute_async(LOAD, "https://127.0.0.1/ok", "fetch") is True
    assert app.execute_async(LOAD, "https://127.0.0.1/ok", "xhr") is True
    assert app.execute_async(LOAD, "wss://127.0.0.1/ws", "websocket") is True
    # The recorder does count what reaches it.
    socket.create_connection(("127.0.0.2", port)).close()
    wait_for(lambda: recorder.connections == 1, what="the recorder to count a connection")


# The video player inside the trailer page: every 400 ms it sends itself somewhere else, first to pages
# of the allowed host that are no top-level document, then to a mail address and an outside page.
PLAYER = """<!doctype html><title>player</title><script>
const n = Number(new URLSearchParams(location.search).get("n") || 0);
setTimeout(() => {
  if (n < 6) location.href = "https://127.0.0.1/watch?n=" + (n + 1);
  else { location.href = "mailto:someone@example.test"; setTimeout(() => { location.href = "https://example.test/watch"; }, 400); }
}, 400);
</script>"""

TRAILER_WITH_PLAYER = f"""<!doctype html><title>trailer</title>
<iframe src="https://127.0.0.1/embed/{VIDEO}?autoplay=1"></iframe>
<script>parent.postMessage("trailer loaded", "*");</script>"""


def test_frames_load_under_the_policy_and_never_start_the_browser(app, site, launches):
    site.on("/trailer-frame", TRAILER_WITH_PLAYER, content_type="text/html")
    site.on(f"/embed/{VIDEO}", PLAYER, content_type="text/html")
    site.on("/watch", PLAYER, content_type="text/html")
    app.execute("""
        window.__marker = "still here";
        window.__messages = [];
        window.addEventListener("message", (e) => window.__messages.push(e.data));
        const trailer = document.createElement("iframe");
        trailer.src = "https://127.0.0.1/trailer-frame";  // the address the content policy names
        document.body.append(trailer);
        const inline = document.createElement("iframe");
        inline.id = "inline";
        inline.srcdoc = "<p>written inline</p>";
        document.body.append(inline);""")
    wait_for(lambda: any(r["target"] == "/watch?n=6" for r in site.requests), what="the player's sixth move")
    time.sleep(1.5)
    assert app.execute("return window.__messages") == ["trailer loaded"]
    assert app.execute("return document.getElementById('inline').contentDocument.body.textContent") == "written inline"
    assert launches.lines() == []
    assert app.url() == HOME
    assert app.execute("return window.__marker") == "still here"


def test_an_outside_page_never_runs_the_internal_page_or_its_commands(app, site, desktop):
    site.on("/trailer-frame", '<!doctype html><title>outside</title><iframe id="inner" src="brimla://localhost/index.html">'
            "</iframe>", content_type="text/html")
    open_outside_page(app)
    time.sleep(1)
    frame = app._call("POST", f"/session/{app.id}/element", {"using": "css selector", "value": "#inner"})
    app._call("POST", f"/session/{app.id}/frame", {"id": frame})
    assert app.execute("return [document.URL, document.title]") == ["about:blank", ""]
    # Whatever the frame holds, a call from it writes nothing; nor does one from the outside page.
    patch = {"method": "POST", "body": '{"patch":{"zoom":1.5}}'}
    assert app.fetch("ipc://localhost/app_set_settings", patch).get("status") != 200
    app._call("POST", f"/session/{app.id}/frame/parent", {})
    assert app.fetch("ipc://localhost/app_set_settings", patch).get("status") != 200
    assert not os.path.exists(desktop.app_data("settings.json"))


def slow_answer(request):
    time.sleep(2)
    request.send_response(200)
    request.send_header("Content-Type", "text/plain")
    request.send_header("Access-Control-Allow-Origin", "*")
    request.send_header("Content-Length", "2")
    request.end_headers()
    request.wfile.write(b"ok")


def test_following_an_outside_link_keeps_the_page_and_its_loads(app, site, launches):
    site.on("/slow", slow_answer)
    app.execute("""
        window.__answer = "waiting";
        fetch("https://127.0.0.1/slow").then((r) => r.text()).then((t) => { window.__answer = t; },
                                                                 (e) => { window.__answer = String(e); });
        const link = document.createElement("a");
        link.id = "outside";
        link.href = "https://example.test/elsewhere";
        link.textContent = "outside";
        link.style = "position:fixed;left:0;top:0;width:200px;height:50px;z-index:9";
        document.body.append(link);""")
    app.click("#outside")
    assert launches.wait_for(1) == ["https://example.test/elsewhere"]
    wait_for(lambda: app.execute("return window.__answer") != "waiting", what="the answer")
    assert app.execute("return window.__answer") == "ok"
    assert app.url() == HOME


def test_command_names_are_matched_as_sent(session):
    assert session.invoke("vault_status")["ok"]
    for name in ["%76ault_status", "app%5Finfo", "app_info%00"]:
        assert session.invoke(name) == {"ok": False, "error": f"Command {name} not allowed by ACL"}, name


EMIT = """
const [done] = arguments;
const payloads = [];
window.__BRIMLA__.event.listen("probe", (e) => payloads.push(e.payload)).then(async () => {
  const body = '{"event":"probe","payload":{"__proto__":{"type":"menu"},"a":1,"__proto__":{"b":2}}}';
  const sent = await fetch("ipc://localhost/plugin:event|emit", {method: "POST", body});
  const lost = await window.__BRIMLA__.event.emit_to("nowhere", "probe", {}).then(() => "answered", (e) => e);
  done({status: sent.status, lost, payloads: payloads.map((p) => ({
    text: JSON.stringify(p), plain: Object.getPrototypeOf(p) === Object.prototype, type: p.type === undefined}))});
});
"""


def test_emitted_events_arrive_as_plain_data(session):
    got = session.execute_async(EMIT)
    assert got == {"status": 200, "lost": "event not delivered: no window nowhere",
                   "payloads": [{"text": '{"__proto__":{"b":2},"a":1}', "plain": True, "type": True}]}
