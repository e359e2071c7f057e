"""Updates in the real application: the status at start, a check against a local download server that
holds a signed installer, and its installation on request and at quit time through a stand-in for the
installer's start."""

import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import threading

import pytest

from brimla_e2e import EXE, Session, wait_for

FIXTURE = os.environ.get("BRIMLA_UPDATE_FIXTURE", "")


class DownloadServer:
    """HTTPS on 127.0.0.1 with a certificate made for this test; answers each scripted path with
    (status, content type, body) and records the paths it was asked for."""

    def __init__(self, folder):
        self.routes = {}
        self.paths = []
        self.ca_file = os.path.join(folder, "tls-cert.pem")
        key_file = os.path.join(folder, "tls-key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", key_file, "-out", self.ca_file, "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE"],
            check=True, capture_output=True)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                status, content_type, body = server.routes.get(self.path, (404, "text/plain", b""))
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.ca_file, key_file)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Release:
    """A signed installer of product version 2.0.0 with its minisign signature and the keys that trust
    both, made by the fixture tool."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "release")
        subprocess.run([FIXTURE, self.folder, "2.0.0", "2.0.0"], check=True, capture_output=True)

    def read(self, name, mode="r"):
        with open(os.path.join(self.folder, name), mode) as f:
            return f.read()

    def carries_its_root(self):
        body = "".join(line for line in self.read("root.pem").splitlines() if not line.startswith("-----"))
        return base64.b64decode(body) in self.read("installer.exe", "rb")

    def publish(self, server):
        path = "/win/stable/Brimla-2.0.0-setup.exe"
        manifest = {"version": "2.0.0", "notes": "Test release", "pub_date": "2024-05-01T10:00:00Z",
                    "platforms": {"windows-x86_64": {"url": server.origin + path,
                                                     "signature": self.read("signature")}}}
        server.routes[path] = (200, "application/octet-stream", self.read("installer.exe", "rb"))
        server.routes["/win/stable/latest.json"] = (200, "application/json", json.dumps(manifest).encode())


class InstallerLaunches:
    """Stands in for the installer's start: records the arguments (NUL-separated), the session and a
    copy of the file it was asked to run."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "installer-launch")
        self.script = self.log + ".sh"
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\n"
                    f"log='{self.log}'\n"
                    "cp \"$1\" \"$log.copy\"\n"
                    "read -r stat < /proc/$$/stat\n"
                    "echo \"$stat\" > \"$log.stat\"\n"
                    "printf '%s\\0' \"$@\" > \"$log.tmp\"\n"
                    "mv \"$log.tmp\" \"$log\"\n")
        os.chmod(self.script, 0o755)

    def arguments(self):
        with open(self.log) as f:
            return f.read().split("\0")[:-1]

    def session(self):
        with open(self.log + ".stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[3])

    def launched(self):
        return os.path.exists(self.log)


@pytest.fixture
def server(desktop):
    s = DownloadServer(desktop.root)
    yield s
    s.close()


@pytest.fixture
def release(desktop):
    return Release(desktop.root)


@pytest.fixture
def launches(desktop):
    return InstallerLaunches(desktop.root)


def app_env(server, release, launches):
    return {
        "BRIMLA_TEST_DOWNLOAD_SERVER": server.origin,
        "BRIMLA_TEST_CA_FILE": server.ca_file,
        "BRIMLA_TEST_UPDATE_PUBKEY": release.read("public-key"),
        "BRIMLA_TEST_INSTALLER_ROOT_PEM": release.read("root.pem"),
        "BRIMLA_TEST_INSTALLER_ROOT_THUMBPRINT": release.read("root-thumbprint"),
        "BRIMLA_TEST_INSTALLER_SIGNER": release.read("signer"),
        "BRIMLA_TEST_INSTALLER_LAUNCHER": launches.script,
    }


@pytest.fixture
def app(desktop, server, release, launches):
    # Until a release is published, the server has nothing newer.
    server.routes["/win/stable/latest.json"] = (204, "application/json", b"")
    s = Session(desktop, extra_env=app_env(server, release, launches))
    yield s
    s.close()


def held_update(app, server, release):
    release.publish(server)
    assert app.invoke("update_check") == {
        "ok": True, "value": {"state": "ready", "version": "2.0.0", "canInstall": True}}


def test_a_check_holds_the_signed_release_and_the_status_reports_it(app, server, release):
    # The background check at start found nothing newer.
    wait_for(lambda: "/win/stable/latest.json" in server.paths, what="the check at start")
    assert app.invoke("update_status") == {"ok": True, "value": {"state": "none", "version": "", "canInstall": True}}
    assert app.invoke("update_check") == {"ok": True, "value": {"state": "none", "version": "", "canInstall": True}}

    # Signed as releases are, with no root in the file: the root that the proof reaches is the build's.
    assert not release.carries_its_root()
    held_update(app, server, release)
    assert app.invoke("update_status") == {
        "ok": True, "value": {"state": "ready", "version": "2.0.0", "canInstall": True}}
    assert server.paths[-2:] == ["/win/stable/latest.json", "/win/stable/Brimla-2.0.0-setup.exe"]
    # Held in memory: a further check sends no request, and nothing stays in the staging folder.
    asked = len(server.paths)
    assert app.invoke("update_check")["value"]["state"] == "ready"
    assert len(server.paths) == asked
    assert not [n for n in os.listdir(app.desktop.root) if n.startswith("brimla-update-")]


def test_install_starts_the_proven_installer_outside_the_job_and_ends_the_app(app, server, release, launches):
    held_update(app, server, release)
    # The promise never settles: the process ends.
    app.execute("window.__BRIMLA__.invoke('update_install', {}); return true")
    assert app.app.wait(timeout=60) == 0
    wait_for(launches.launched, what="the installer's start")

    installer, *switches = launches.arguments()
    assert switches == ["/P", "/UPDATE", "/R"]
    folder = os.path.dirname(installer)
    assert os.path.dirname(folder) == app.desktop.root
    assert os.path.basename(folder).startswith("brimla-update-") and os.path.basename(installer) == "Brimla-setup.exe"
    # The installer's file and folder stay after the shell has gone, holding the proven bytes.
    with open(installer, "rb") as f:
        assert f.read() == release.read("installer.exe", "rb")
    with open(launches.log + ".copy", "rb") as f:
        assert f.read() == release.read("installer.exe", "rb")
    # Started in a session of its own, so the end of the shell's job did not take it along.
    assert launches.session() != os.getsid(0)


@pytest.mark.parametrize("install_on_quit", [True, False])
def test_quitting_installs_a_held_update_only_when_the_setting_says_so(app, desktop, server, release, launches,
                                                                        install_on_quit):
    held_update(app, server, release)
    patch = app.invoke("app_set_settings", {"patch": {"installOnQuit": install_on_quit}})
    assert patch["ok"] and patch["value"]["installOnQuit"] is install_on_quit
    desktop.request_close(desktop.main_window())
    assert app.app.wait(timeout=60) == 0
    if install_on_quit:
        wait_for(launches.launched, what="the installer's start")
        assert launches.arguments()[1:] == ["/P", "/UPDATE", "/R"]
    else:
        assert not launches.launched()


def test_a_translocated_copy_cannot_install(desktop, server, release, launches):
    folder = os.path.join(desktop.root, "AppTranslocation", "A1B2")
    os.makedirs(folder)
    exe = os.path.join(folder, "brimla")
    shutil.copy2(EXE, exe)
    server.routes["/win/stable/latest.json"] = (204, "application/json", b"")
    s = Session(desktop, extra_env=app_env(server, release, launches), exe=exe)
    try:
        assert s.invoke("update_status") == {
            "ok": True, "value": {"state": "none", "version": "", "canInstall": False}}
        assert s.invoke("update_install") == {"ok": False, "error": "translocated"}
    finally:
        s.close()
