"""The vault lock through the real page: turning it on, locking, unlocking with the presence prompt and
sealing again. The prompt's answers come from a script (test builds only); the "hello" page events tell
the page while a prompt is open."""

import os

import pytest

from brimla_e2e import Session, wait_for
from test_vault import SystemBus, local_data, open_blob, seal, secret_item, sealed

LISTEN = """window.__hello = [];
window.addEventListener('brimla-mac', e => { if (e.detail.type === 'hello') window.__hello.push(e.detail) });"""


@pytest.fixture
def presence(desktop):
    path = os.path.join(desktop.root, "presence")
    open(path, "w").close()
    return path


@pytest.fixture
def hello_session(desktop, presence):
    bus = SystemBus(desktop)
    s = Session(desktop, extra_env={"BRIMLA_TEST_SYSTEM_BUS_ADDRESS": bus.address,
                                    "BRIMLA_TEST_PRESENCE_SCRIPT": presence})
    yield s
    s.close()


def answers(path, *lines):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


def hello_events(session, count):
    return wait_for(lambda: (lambda e: e if len(e) >= count else None)(session.execute("return window.__hello")),
                    what=f"{count} hello events")


def test_the_lock_seals_the_key_and_an_accepted_prompt_opens_it(desktop, presence, hello_session):
    s = hello_session
    blob = sealed(s, "kept chats")
    s.execute(LISTEN)

    answers(presence, "accept", "accept")
    status = s.invoke("vault_set_lock", {"on": True, "reason": "settings"})
    assert status == {"ok": True, "value": {"lockEnabled": True, "locked": False, "secureEnclave": True,
                                            "biometrics": True, "lockAfterMinutes": 15}}
    assert hello_events(s, 4) == [{"type": "hello", "kind": kind, "reason": "lock"}
                                  for kind in ("pending", "done", "pending", "done")]
    assert secret_item(desktop, "get", "vault-key") == "absent"
    assert sorted(os.listdir(os.path.join(local_data(desktop), "store"))) == [
        "store.lock", "vault-created", "vault-key-locked.bin"]
    credentials = os.listdir(os.path.join(local_data(desktop), "credentials"))
    assert len([name for name in credentials if name.endswith(".key")]) == 1
    assert sorted(name for name in credentials if not name.endswith(".key")) == ["credentials.lock"]

    s.mark_page()
    # Locking reloads the page, which may happen before the call's own answer arrives: the page does not
    # wait for that answer, it waits for the reload.
    s.execute("window.__BRIMLA__.invoke('vault_lock').catch(() => {})")
    s.wait_for_reload()
    assert s.invoke("vault_status")["value"]["locked"] is True
    assert seal(s, "while locked") == {"ok": False, "error": "locked"}

    s.execute(LISTEN)
    answers(presence, "cancel")
    assert s.invoke("vault_unlock", {"reason": "startup"}) == {"ok": False, "error": "cancelled"}
    answers(presence, "accept")
    assert s.invoke("vault_unlock", {"reason": "startup"}) == {"ok": True, "value": None}
    assert hello_events(s, 4) == [{"type": "hello", "kind": kind, "reason": "open"}
                                  for kind in ("pending", "done", "pending", "done")]
    assert s.invoke("vault_status")["value"]["locked"] is False
    assert open_blob(s, blob) == {"ok": True, "value": "kept chats"}
    assert open_blob(s, sealed(s, "after unlock")) == {"ok": True, "value": "after unlock"}
    assert open(presence).read() == ""
