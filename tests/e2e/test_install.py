"""The install identity through the real channel, against a stand-in of the service API on 127.0.0.1:
registering, the cached token, the refresh, and forgetting the identity."""

import json
import re
import time

import pytest

from brimla_e2e import Session
from local_https import HttpsServer


class FakeService:
    """Registers any install id; refreshes only identities it registered; each token is new."""

    def __init__(self):
        self.known = {}
        self.issued = 0

    def reply(self, request):
        body = dict(request.json_pairs())
        if request.path == "/v1/install/register":
            self.known[body["install_id"]] = body["secret"]
        elif request.path != "/v1/install/refresh" or self.known.get(body["install_id"]) != body["secret"]:
            return 401, "{}"
        self.issued += 1
        return 200, json.dumps({"token": f"token-{self.issued}", "expires_at": int(time.time()) + 3600,
                                "platform": "windows"})


@pytest.fixture
def service(desktop):
    server = HttpsServer(desktop.root, FakeService().reply)
    yield server
    server.close()


@pytest.fixture
def app(desktop, service):
    s = Session(desktop, extra_env=service.env())
    yield s
    s.close()


def status_text(app):
    got = app.fetch("ipc://localhost/install_status", {"method": "POST", "body": "{}"})
    assert got["status"] == 200
    return got["body"]


def token(app, args=None):
    answer = app.invoke("install_access_token", args or {})
    assert answer["ok"], answer
    return answer["value"]


def identity_sent(request, path, with_real_device):
    """The identity in a register or refresh request, after checking the request's form."""
    assert (request.method, request.path) == ("POST", path)
    assert request.headers["Content-Type"] == "application/json"
    assert request.headers["User-Agent"] == "Brimla-Mac/1.1.2"
    pairs = request.json_pairs()
    names = ["install_id", "platform", "real_device", "secret"] if with_real_device else \
        ["install_id", "platform", "secret"]
    assert [name for name, _ in pairs] == names
    body = dict(pairs)
    assert body["platform"] == "windows"
    if with_real_device:
        assert body["real_device"] is True
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", body["install_id"])
    assert re.fullmatch(r"[0-9a-f]{64}", body["secret"])
    return body["install_id"], body["secret"]


def test_the_token_registers_an_identity_that_forgetting_replaces(app, service):
    assert status_text(app) == '{"registered":false,"mac":false}'
    assert service.taken() == []

    assert token(app) == "token-1"
    [register] = service.taken()
    first = identity_sent(register, "/v1/install/register", with_real_device=True)
    # Stored, and the cached token came from a desktop platform.
    assert status_text(app) == '{"registered":true,"mac":true}'

    # The cached token is answered without asking the service; force asks it anyway, as a refresh.
    assert token(app) == "token-1"
    assert service.taken() == []
    assert token(app, {"force": True}) == "token-2"
    [refresh] = service.taken()
    assert identity_sent(refresh, "/v1/install/refresh", with_real_device=False) == first
    assert token(app) == "token-2"

    assert app.invoke("install_forget") == {"ok": True, "value": None}
    assert status_text(app) == '{"registered":false,"mac":false}'
    assert service.taken() == []

    # No identity and no cached token: a new identity is registered.
    assert token(app) == "token-3"
    [register] = service.taken()
    second = identity_sent(register, "/v1/install/register", with_real_device=True)
    assert second[0] != first[0] and second[1] != first[1]
    assert status_text(app) == '{"registered":true,"mac":true}'


def test_the_identity_outlives_the_process(desktop, service):
    s = Session(desktop, extra_env=service.env())
    try:
        assert token(s) == "token-1"
        [register] = service.taken()
    finally:
        s.close()
    s = Session(desktop, extra_env=service.env())
    try:
        # The token cache went with the process; the identity stayed in the store.
        assert status_text(s) == '{"registered":true,"mac":false}'
        assert token(s) == "token-2"
        [refresh] = service.taken()
        assert identity_sent(refresh, "/v1/install/refresh", with_real_device=False) == \
            identity_sent(register, "/v1/install/register", with_real_device=True)
    finally:
        s.close()
