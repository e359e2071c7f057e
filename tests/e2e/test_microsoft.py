"""The OneDrive sign-in through the real page: the status with nothing stored, the browser handed the
authorization request, the redirect to the loop-back server, and the tokens exchanged and stored."""

import json
import os
import threading
import urllib.parse
import urllib.request

import pytest

from brimla_e2e import HttpsServer, Session, UrlLaunches


@pytest.fixture
def launches(desktop):
    # The handler stays running a while, as a browser's starter may, so that its arguments can be seen.
    return UrlLaunches(desktop, linger=20)


def processes_with_argument_text(text):
    """Process ids whose argument list holds `text`: what any local user can read in /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(entry))
        except OSError:
            continue
    return found


@pytest.fixture
def microsoft(desktop):
    server = HttpsServer(desktop)
    server.on("/common/oauth2/v2.0/token",
              json.dumps({"access_token": "at-1", "refresh_token": "rt-1", "expires_in": 3600}))
    server.on("/v1.0/me", json.dumps({"id": "id-1", "displayName": "Ada", "mail": "ada@example.test"}))
    yield server
    server.close()


@pytest.fixture
def app(desktop, launches, microsoft):
    s = Session(desktop, extra_env={**launches.env, "BRIMLA_TEST_CA_FILE": microsoft.ca_file,
                                    "BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN": microsoft.origin,
                                    "BRIMLA_TEST_MICROSOFT_GRAPH_ORIGIN": microsoft.origin})
    yield s
    s.close()


def test_signing_in_through_the_browser_connects_the_account(app, launches, microsoft):
    assert app.invoke("microsoft_status") == {"ok": True, "value": {"connected": False, "account": "", "accountId": ""}}

    answer = {}
    signing_in = threading.Thread(target=lambda: answer.update(app.invoke("microsoft_connect")))
    signing_in.start()
    [launched] = launches.wait_for(1)
    authorize = urllib.parse.urlsplit(launched)
    assert f"{authorize.scheme}://{authorize.netloc}{authorize.path}" == \
        microsoft.origin + "/common/oauth2/v2.0/authorize"
    query = dict(urllib.parse.parse_qsl(authorize.query))
    assert [name for name, _ in urllib.parse.parse_qsl(authorize.query)] == [
        "client_id", "response_type", "redirect_uri", "response_mode", "scope", "code_challenge",
        "code_challenge_method", "state", "prompt"]
    redirect = urllib.parse.urlsplit(query["redirect_uri"])
    assert (redirect.scheme, redirect.hostname, redirect.path) == ("http", "localhost", "/callback")
    # While the sign-in waits, no process shows another user its state or code challenge; the handler
    # itself, still running, shows only the name of the page that forwards the browser.
    assert processes_with_argument_text(query["state"]) == []
    assert processes_with_argument_text(query["code_challenge"]) == []
    assert processes_with_argument_text(launches.script) != [], "the handler had ended before the scan"

    # The browser follows the redirect to the loop-back server (bound to 127.0.0.1).
    callback = f"http://127.0.0.1:{redirect.port}/callback?code=the-code&state={query['state']}"
    with urllib.request.urlopen(callback, timeout=30) as page:
        assert page.status == 200
        assert "You are signed in." in page.read().decode()
    signing_in.join(timeout=60)
    assert answer == {"ok": True, "value": {"connected": True, "account": "ada@example.test", "accountId": "id-1"}}

    [exchange] = [r for r in microsoft.requests if r["path"] == "/common/oauth2/v2.0/token"]
    form = dict(urllib.parse.parse_qsl(exchange["body"]))
    assert (form["grant_type"], form["code"], form["redirect_uri"]) == (
        "authorization_code", "the-code", query["redirect_uri"])
    assert app.invoke("microsoft_status") == {
        "ok": True, "value": {"connected": True, "account": "ada@example.test", "accountId": "id-1"}}
    assert app.invoke("microsoft_disconnect") == {"ok": True, "value": None}
    assert app.invoke("microsoft_status")["value"]["connected"] is False
