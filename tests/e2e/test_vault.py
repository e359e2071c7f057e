"""The vault through the real page: sealed blobs, the hardening gate, the crash-report guard, the sleep
watch, erasing and clearing the web storage. A private "system" bus carries a stand-in login service, so
the sleep watch can subscribe and the gate can pass."""

import base64
import json
import math
import os
import subprocess

import pytest

from brimla_e2e import EXE, Session, wait_for

SOURCE = os.environ.get("BRIMLA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE_LOGIN1 = os.path.join(SOURCE, "tests", "support", "fake_login1.py")
SECRET_ITEM = os.environ.get("BRIMLA_SECRET_ITEM", "")
IDENTIFIER = "ai.brimla.windows"


class SystemBus:
    """A bus of the test's own that the application takes for the system bus, with the login stand-in."""

    def __init__(self, desktop):
        self.desktop = desktop
        bus = desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = bus.stdout.readline().strip()
        login = desktop.spawn(["/usr/bin/python3", FAKE_LOGIN1, "--address", self.address],
                              stdout=subprocess.PIPE, text=True)
        assert login.stdout.readline().strip() == "ready"

    def emit(self, kind):
        self.desktop.run(["gdbus", "call", "--address", self.address, "--dest", "org.freedesktop.login1",
                          "--object-path", "/org/freedesktop/login1", "--method", "ai.brimla.test.Login1.Emit",
                          kind], check=True, capture_output=True)


@pytest.fixture
def system_bus(desktop):
    return SystemBus(desktop)


@pytest.fixture
def vault_session(desktop, system_bus):
    s = Session(desktop, extra_env={"BRIMLA_TEST_SYSTEM_BUS_ADDRESS": system_bus.address,
                                    "BRIMLA_TEST_GUARD_INTERVAL_MS": "300"})
    yield s
    s.close()


def local_data(desktop):
    return os.path.join(desktop.env["XDG_DATA_HOME"], IDENTIFIER)


def secret_item(desktop, *args):
    return desktop.run([SECRET_ITEM, *args], capture_output=True, text=True, check=True).stdout.strip()


def seal(session, plain, label="chats"):
    return session.invoke("vault_seal", {"plain": plain, "label": label})


def open_blob(session, blob, label="chats"):
    return session.invoke("vault_open", {"blob": blob, "label": label})


def sealed(session, plain, label="chats"):
    answer = seal(session, plain, label)
    assert answer["ok"], answer
    return answer["value"]


def test_sealed_blobs_round_trip_and_refuse_what_is_not_theirs(vault_session):
    s = vault_session
    for plain in ["", "hello", "Grüße, 世界 🔒", "x" * 1000]:
        blob = sealed(s, plain)
        assert open_blob(s, blob) == {"ok": True, "value": plain}
        n = len(plain.encode())
        assert len(blob) == 5 + 16 + 1 + 4 * math.ceil((n + 16) / 3), plain

    empty = sealed(s, "")
    assert len(empty.split(".")[2]) == 24
    blob = sealed(s, "secret", "a")
    assert open_blob(s, blob, "b") == {"ok": False, "error": "open failed"}
    assert open_blob(s, "zqs1", "a") == {"ok": False, "error": "not a sealed blob"}
    nonce, data = blob.split(".")[1:]
    for broken in ["zqs1.AAAAAAAAAAAAAAA=." + data,  # an 11-byte nonce
                   "zqs1." + nonce + "." + data.rstrip("="),  # padding missing
                   "zqs1." + nonce + ". " + data,  # a stray character
                   "zqs1." + nonce]:
        assert open_blob(s, broken, "a") == {"ok": False, "error": "malformed sealed blob"}, broken
    assert s.invoke("vault_status") == {"ok": True, "value": {
        "lockEnabled": False, "locked": False, "secureEnclave": True, "biometrics": True,
        "lockAfterMinutes": 15}}
    assert s.invoke("session_status") == {"ok": True, "value": {"signedIn": False, "account": ""}}


def test_a_crash_report_folder_is_blocked_again_and_the_key_wiped(desktop, vault_session):
    s = vault_session
    sealed(s, "before")
    entry = os.path.join(local_data(desktop), "EBWebView", "Crashpad")
    assert os.path.isfile(entry) and os.path.getsize(entry) == 0
    s.mark_page()
    os.remove(entry)
    os.makedirs(os.path.join(entry, "reports"))
    with open(os.path.join(entry, "reports", "dump"), "w") as f:
        f.write("decrypted")
    # The next tick wipes the key and reloads the page, and puts the empty file back.
    s.wait_for_reload()
    wait_for(lambda: os.path.isfile(entry) and os.path.getsize(entry) == 0, what="the entry to be blocked")
    # A tick later the gate passes again.
    wait_for(lambda: seal(s, "after")["ok"], what="the gate to open again")


def test_going_to_sleep_locks_the_vault_and_reloads_the_page(desktop, system_bus, vault_session):
    s = vault_session
    sealed(s, "before")
    # The lock on: a sealed key beside the plain one, then the setting. In the other order the guard's
    # next tick would see the setting without the sealed key and reconcile it back to off.
    secret_item(desktop, "set", "vault-key-locked", "01" * 80)
    settings = os.path.join(desktop.env["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")
    with open(settings + ".test", "w") as f:
        json.dump({"lock": True}, f)
    os.replace(settings + ".test", settings)
    s.mark_page()
    system_bus.emit("sleep")
    s.wait_for_reload()
    assert seal(s, "after") == {"ok": False, "error": "locked"}
    assert s.invoke("vault_status")["value"]["locked"] is True


STORE_IN_INDEXED_DB = """
    const done = arguments[0];
    const request = indexedDB.open("brimla-chats", 1);
    request.onupgradeneeded = () => request.result.createObjectStore("chats");
    request.onerror = () => done(String(request.error));
    request.onsuccess = () => {
        const db = request.result;
        const tx = db.transaction("chats", "readwrite");
        tx.objectStore("chats").put("sealed record", "chat-1");
        tx.oncomplete = () => { db.close(); done("stored"); };
        tx.onerror = () => done(String(tx.error));
    };
"""
INDEXED_DB_NAMES = """
    const done = arguments[0];
    indexedDB.databases().then((dbs) => done(dbs.map((d) => d.name).sort()), (e) => done(String(e)));
"""


def test_erasing_removes_the_vault_and_the_old_blobs_stay_closed(desktop, vault_session):
    s = vault_session
    blob = sealed(s, "kept")
    secret_item(desktop, "set", "install-session", "00")
    store = os.path.join(local_data(desktop), "store")
    open(os.path.join(store, "vault-key.999.tmp"), "w").close()
    assert s.invoke("vault_clear_web_data") == {"ok": False, "error": "vault_not_erased"}
    assert s.invoke("vault_erase") == {"ok": True, "value": None}
    assert sorted(os.listdir(store)) == ["install-session.bin", "store.lock"]
    s.execute("localStorage.setItem('k', 'v')")
    assert s.execute_async(STORE_IN_INDEXED_DB) == "stored"
    assert s.execute_async(INDEXED_DB_NAMES) == ["brimla-chats"]
    s.add_cookie({"name": "kept", "value": "1", "expiry": 4102444800})
    assert s.invoke("vault_clear_web_data") == {"ok": True, "value": None}
    s.mark_page()
    s.execute("location.reload()")
    s.wait_for_reload()
    assert s.execute("return localStorage.getItem('k')") is None
    assert s.execute_async(INDEXED_DB_NAMES) == []
    # Only those two kinds go: the profile's cookies stay.
    assert [(c["name"], c["value"]) for c in s.cookies()] == [("kept", "1")]
    assert open_blob(s, blob) == {"ok": False, "error": "open failed"}


def test_no_key_byte_reaches_the_disk_or_the_output(desktop, vault_session):
    s = vault_session
    for i in range(5):
        sealed(s, f"conversation {i} " * 50)
    key = bytes.fromhex(secret_item(desktop, "get", "vault-key"))
    assert len(key) == 32
    s.close()
    output = s.output_after_close()
    needles = [key, key.hex().encode(), key.hex().upper().encode()]
    needles.append(base64.b64encode(key).rstrip(b"="))
    for folder, _, files in os.walk(desktop.root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                content = f.read()
            for needle in needles:
                assert needle not in content, path
    assert all(n.decode("latin-1") not in output for n in needles)


def test_a_crash_report_folder_that_cannot_be_replaced_keeps_the_key_back(desktop, system_bus):
    # A report inside the folder that not even the owner may delete: the folder can never become the
    # empty file that blocks it, so the window opens on the engine's own environment.
    reports = os.path.join(local_data(desktop), "EBWebView", "Crashpad", "reports")
    os.makedirs(reports)
    pinned = os.path.join(reports, "dump")
    open(pinned, "w").close()
    if subprocess.run(["chattr", "+i", pinned], capture_output=True).returncode != 0:
        pytest.skip("this file system cannot make a file immutable")
    try:
        # The guard keeps its own 30-second tick: each tick wipes the key again and reloads the page.
        s = Session(desktop, extra_env={"BRIMLA_TEST_SYSTEM_BUS_ADDRESS": system_bus.address})
        try:
            assert s.execute("return document.readyState") == "complete"
            refused = {"ok": False, "error": "webview_environment_failed"}
            assert seal(s, "plain") == refused
            well_formed = "zqs1.AAAAAAAAAAAAAAAA." + base64.b64encode(bytes(20)).decode()
            assert open_blob(s, well_formed) == refused
            assert s.invoke("vault_unlock", {"reason": "open"}) == refused
            assert s.invoke("vault_set_lock", {"on": True, "reason": "lock"}) == refused
            assert os.path.isdir(reports)
        finally:
            s.close()
    finally:
        subprocess.run(["chattr", "-i", pinned], check=True)
