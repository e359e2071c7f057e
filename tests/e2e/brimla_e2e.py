"""Drives the real application under Xvfb: a private display, a private session bus, a temporary home,
and WebKitWebDriver speaking plain WebDriver over HTTP to the test build started with --automation."""

import contextlib
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

EXE = os.environ.get("BRIMLA_EXE", "")
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=30.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {what}")


class Desktop:
    """An X display, a session bus and a fresh home, torn down together."""

    def __init__(self, width=1600, height=1000):
        self.root = tempfile.mkdtemp(prefix="brimla-e2e-")
        self.home = os.path.join(self.root, "home")
        for sub in ("", ".config", ".local/share", ".cache", "runtime"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        self._procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self._procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._procs.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "TMPDIR": self.root,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = os.environ[key]

    def spawn(self, args, extra_env=None, **kwargs):
        env = dict(self.env)
        env.update(extra_env or {})
        proc = subprocess.Popen(args, env=env, **kwargs)
        self._procs.append(proc)
        return proc

    def run(self, args, extra_env=None, timeout=30, **kwargs):
        env = dict(self.env)
        env.update(extra_env or {})
        return subprocess.run(args, env=env, timeout=timeout, **kwargs)

    def xdotool(self, *args, check=True):
        return self.run(["xdotool", *args], capture_output=True, text=True, check=check).stdout.strip()

    def app_data(self, name=""):
        """A path in the application data folder of this desktop's home."""
        return os.path.join(self.env["XDG_CONFIG_HOME"], "ai.brimla.windows", name)

    def main_window(self, timeout=30):
        """The X window id of the application's visible main window."""
        found = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^Brimla$", check=False),
                         timeout=timeout, what="the main window")
        return found.split()[0]

    def window_geometry(self, window):
        """(x, y, width, height) of an X window."""
        values = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def keys(self, window, *keys):
        """Focuses the window, then types each key combination ("ctrl+equal") as real key presses."""
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", key)

    def request_close(self, window):
        """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
        _send_delete_window(self.display, int(window, 0))

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=True)

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        # Whatever the application started (engine processes, the crash sweeper) goes with it.
        for pid in processes_with_home(self.home):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display, window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def launch(desktop):
    """Starts the application without automation and waits until its page has loaded."""
    app = desktop.spawn([EXE], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: "page loaded" in (app.stderr.readline() or ""), timeout=60, what="the page to load")
    # Keep reading, so that a chatty engine never blocks on a full pipe.
    threading.Thread(target=lambda: app.stderr.read(), daemon=True).start()
    return app


class WebDriverError(RuntimeError):
    pass


class Session:
    """One WebDriver session with the application; the page is the application's main web view.

    The test starts the application itself (so it owns its process, output and exit status) with the
    inspector address that WebKitWebDriver connects to."""

    def __init__(self, desktop, args=(), extra_env=None, timeout=120, exe=None):
        """`exe` starts another copy of the application than the one under test (a moved executable)."""
        self.desktop = desktop
        self.log_path = os.path.join(desktop.root, f"app-{free_port()}.log")
        self.log = open(self.log_path, "w")
        inspector = free_port()
        env = {"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}"}
        env.update(extra_env or {})
        self.app = desktop.spawn([exe or EXE, "--automation", *args], extra_env=env, stdout=self.log,
                                 stderr=subprocess.STDOUT)
        self.port = free_port()
        self.driver = desktop.spawn([DRIVER, f"--port={self.port}", "--host=127.0.0.1",
                                     f"--target=127.0.0.1:{inspector}"], stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        self.id = None
        try:
            wait_for(self._ready, timeout=20, what="WebKitWebDriver")
            # The application accepts the driver once its web context exists; until then the driver
            # answers "session not created".
            deadline = time.monotonic() + timeout
            while True:
                try:
                    reply = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {"browserName": "brimla"}}},
                                       timeout=timeout)
                    break
                except WebDriverError:
                    if self.app.poll() is not None or time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            self.id = reply["sessionId"]
            self._call("POST", f"/session/{self.id}/timeouts", {"script": 30000})
            self.wait_for_page()
        except Exception as error:
            self.close()
            with open(self.log_path) as f:
                output = f.read()
            raise WebDriverError(f"no session: {error}\n--- output ---\n{output[-4000:]}") from None

    def output(self):
        self.log.flush()
        return self.output_after_close()

    def output_after_close(self):
        """The application's and the driver's output so far; also once the session is closed."""
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def _ready(self):
        try:
            return self._call("GET", "/status", timeout=2)["ready"]
        except (OSError, WebDriverError):
            return False

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            raise WebDriverError(payload.get("value", payload)) from None
        return payload.get("value", payload)

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", f"/session/{self.id}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls a shell command from the page; answers {"ok": bool, "value"|"error": ...}."""
        script = """
            const [name, args, done] = arguments;
            window.__BRIMLA__.invoke(name, args).then(
                (value) => done({ok: true, value}),
                (error) => done({ok: false, error}));
        """
        return self.execute_async(script, name, args if args is not None else {})

    def fetch(self, url, options=None):
        """Fetches from the page; answers {status, headers, body} or {error}."""
        script = """
            const [url, options, done] = arguments;
            fetch(url, options).then(async (r) => {
                const headers = {};
                r.headers.forEach((v, k) => { headers[k] = v; });
                done({status: r.status, headers, body: await r.text()});
            }, (e) => done({error: String(e)}));
        """
        return self.execute_async(script, url, options or {})

    def add_cookie(self, cookie):
        """Stores a cookie for the current page's host in the web view's profile."""
        return self._call("POST", f"/session/{self.id}/cookie", {"cookie": cookie})

    def cookies(self):
        """The profile's cookies that the current page's host would be sent."""
        return self._call("GET", f"/session/{self.id}/cookie")

    def click(self, selector):
        """Clicks the element as a user would (real input events, so the page sees a user gesture)."""
        element = self._call("POST", f"/session/{self.id}/element", {"using": "css selector", "value": selector})
        element_id = next(iter(element.values()))
        return self._call("POST", f"/session/{self.id}/element/{element_id}/click", {})

    def url(self):
        return self._call("GET", f"/session/{self.id}/url")

    def navigate(self, url):
        return self._call("POST", f"/session/{self.id}/url", {"url": url})

    def wait_for_reload(self, timeout=30):
        """Waits for the page to load again after `mark_page()`; calls fail while it navigates."""
        def reloaded():
            try:
                return self.execute("return window.__brimlaMark === undefined && document.readyState === 'complete'")
            except WebDriverError:
                return False
        try:
            wait_for(reloaded, timeout=timeout, what="the page to reload")
        except TimeoutError:
            raise TimeoutError(f"the page did not reload\n--- output ---\n{self.output()[-4000:]}") from None

    def mark_page(self):
        self.execute("window.__brimlaMark = true")

    def wait_for_page(self, timeout=60):
        wait_for(lambda: self.execute("return document.readyState") == "complete", timeout=timeout,
                 what="the page to load")

    def close(self):
        if self.id is not None:
            with contextlib.suppress(Exception):
                self._call("DELETE", f"/session/{self.id}", timeout=10)
        for proc in (self.driver, self.app):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    proc.wait(timeout=5)
        self.log.close()


def processes_with_home(home):
    """Process ids whose environment names `home` as HOME: everything a test's desktop started."""
    found = []
    needle = b"HOME=" + home.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if needle in environ:
            found.append(int(entry))
    return found


class UrlLaunches:
    """A stand-in for the system's URL handler: a script that records each launch (its argument count
    and where it sends the browser), after `delay` seconds, instead of opening a browser, and then stays
    running for `linger` seconds, as a browser's starter may. Where it sends the browser is its first
    argument, or, when that is the file URL of a forwarding page, the URL the page forwards to. Test
    builds start it when the application's environment names it (see `env`)."""

    def __init__(self, desktop, delay=0, linger=0):
        self.log = os.path.join(desktop.root, f"url-launches-{free_port()}.txt")
        self.script = self.log + ".sh"
        unescape = "s/&quot;/\"/g; s/&apos;/'\"'\"'/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\\&/g"
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\n"
                    f"sleep {delay}\n"
                    'url="$1"\n'
                    'case "$1" in file://*) url=$(sed -n \'s/.*http-equiv="refresh" content="0;url=\\([^"]*\\)".*/\\1/p\' '
                    f'"${{1#file://}}" | sed \'{unescape}\');; esac\n'
                    f"printf '%s %s\\n' \"$#\" \"$url\" >> '{self.log}'\n"
                    f"sleep {linger}\n")
        os.chmod(self.script, 0o755)
        self.env = {"BRIMLA_TEST_URL_HANDLER": self.script}

    def lines(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def urls(self):
        """The URL of each launch so far, checking that each had exactly one argument."""
        urls = []
        for line in self.lines():
            count, _, url = line.partition(" ")
            assert count == "1", line
            urls.append(url)
        return urls

    def wait_for(self, count, timeout=15.0):
        return wait_for(lambda: len(self.lines()) >= count and self.urls(), timeout=timeout,
                        what=f"{count} URL launch(es)")


class HttpsServer:
    """An HTTPS server on 127.0.0.1 with a certificate for 127.0.0.1 and localhost from a CA made for it.
    Each path answers its scripted (status, content type, body), or a callable body answers by itself;
    every request is recorded. The application trusts the CA when its environment names `ca_file`
    (test builds read BRIMLA_TEST_CA_FILE), and its web view the server's certificate when it names
    `cert_file` as BRIMLA_TEST_WEB_CERTIFICATE."""

    def __init__(self, desktop, port=0):
        import datetime
        import http.server
        import ipaddress
        import ssl

        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import NameOID

        now = datetime.datetime.now(datetime.timezone.utc)
        ca_key = ec.generate_private_key(ec.SECP256R1())
        ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "brimla e2e CA")])
        ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
              .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
              .not_valid_after(now + datetime.timedelta(days=1))
              .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
              .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                           data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                           crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
              .sign(ca_key, hashes.SHA256()))
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
                .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=1))
                .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                                                            x509.DNSName("localhost")]), critical=False)
                .sign(ca_key, hashes.SHA256()))
        folder = tempfile.mkdtemp(prefix="https-", dir=desktop.root)
        self.ca_file = os.path.join(folder, "ca.pem")
        with open(self.ca_file, "wb") as f:
            f.write(ca.public_bytes(serialization.Encoding.PEM))
        cert_file = self.cert_file = os.path.join(folder, "server.pem")
        with open(cert_file, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))

        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = self.path.split("?", 1)[0]
                server.requests.append({"method": self.command, "target": self.path, "path": path,
                                        "headers": {k.lower(): v for k, v in self.headers.items()},
                                        "body": body.decode(errors="replace")})
                status, content_type, payload, *more = server.routes.get(path, (404, "text/plain", "not found"))
                if callable(payload):
                    # The route answers by itself (a protocol switch, a slow answer).
                    payload(self)
                    return
                headers = more[0] if more else {}
                data = payload.encode() if isinstance(payload, str) else payload
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            do_GET = _answer
            do_POST = _answer

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file)
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def on(self, path, body, status=200, content_type="application/json", headers=None):
        self.routes[path] = (status, content_type, body, headers or {})

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()
