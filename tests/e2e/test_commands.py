"""Commands through the real channel in the real page, and the page events they send."""

import time

import pytest

from brimla_e2e import Session, UrlLaunches, free_port

LISTEN = """
    window.__shellEvents = [];
    window.addEventListener('brimla-mac', (e) => window.__shellEvents.push(e.detail));
"""


@pytest.fixture
def launches(desktop):
    return UrlLaunches(desktop)


@pytest.fixture
def app(desktop, launches):
    # The service API on a port where nothing listens: token requests fail at once with "network".
    s = Session(desktop, extra_env={**launches.env, "BRIMLA_TEST_API_ORIGIN": f"https://127.0.0.1:{free_port()}"})
    yield s
    s.close()


def test_dictation_start_answers_null_and_sends_one_unavailable_event(app):
    app.execute(LISTEN)
    assert app.invoke("dictation_start", {"locale": "en-US"}) == {"ok": True, "value": None}
    # The event is queued before the answer, but give a second one every chance to arrive.
    time.sleep(0.5)
    assert app.execute("return window.__shellEvents") == [{"type": "dictation", "kind": "unavailable", "text": ""}]


def test_dictation_stop_answers_null_and_sends_nothing(app):
    app.execute(LISTEN)
    assert app.invoke("dictation_stop") == {"ok": True, "value": None}
    time.sleep(0.3)
    assert app.execute("return window.__shellEvents") == []


def test_argument_errors_reach_the_page_as_the_routers_text(app):
    assert app.invoke("dictation_start", {}) == {
        "ok": False,
        "error": "invalid args `locale` for command `dictation_start`: command dictation_start missing required key locale"}
    assert app.invoke("open_external", {"url": 5}) == {
        "ok": False,
        "error": "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string"}


def test_open_external_starts_the_handler_only_for_allowed_urls(app, launches):
    for url in ["http://example.test/x", "not a url", "file:///etc/passwd", "https://user@example.test/"]:
        assert app.invoke("open_external", {"url": url}) == {"ok": True, "value": False}, url
    assert app.invoke("open_external", {"url": "https://example.test/x"}) == {"ok": True, "value": True}
    assert launches.wait_for(1) == ["https://example.test/x"]
    time.sleep(0.3)
    assert launches.urls() == ["https://example.test/x"]


def test_a_task_command_reads_its_arguments_and_answers_from_the_run_time(app):
    for args in [{}, {"force": None}, {"force": True}, {"force": False}]:
        assert app.invoke("install_access_token", args) == {"ok": False, "error": "network"}, args
    assert app.invoke("install_access_token", {"force": "yes"}) == {
        "ok": False,
        "error": "invalid args `force` for command `install_access_token`: invalid type: string \"yes\", "
                 "expected a boolean"}
    # An inline command whose body writes its own record: the page gets it as an object.
    status = app.invoke("install_status")
    assert status["ok"] and sorted(status["value"]) == ["mac", "registered"]


def test_every_call_is_answered_once_even_when_many_run_at_once(app):
    # Each promise settles once; a lost answer would time the script out, and a dropped responder
    # would answer "command dropped".
    answers = app.execute_async("""
        const done = arguments[0];
        const calls = [];
        const commands = [["dictation_stop", {}], ["open_external", {url: "x"}], ["install_access_token", {}]];
        for (let i = 0; i < 60; i++) {
            const [name, args] = commands[i % 3];
            calls.push(window.__BRIMLA__.invoke(name, args).then((v) => ({ok: true, v}), (e) => ({ok: false, e})));
        }
        Promise.all(calls).then(done);
    """)
    expected = [{"ok": True, "v": None}, {"ok": True, "v": False}, {"ok": False, "e": "network"}]
    assert answers == [expected[i % 3] for i in range(60)]


def test_an_oversized_call_is_refused_and_the_session_carries_on(app):
    # 320 MiB of arguments, more than a call may carry (the largest argument of any command, the 280 MB
    # of save_download's text, with room to spare): refused before any command sees it.
    refused = app.execute_async("""
        const done = arguments[0];
        fetch("ipc://localhost/app_info", {method: "POST", body: "x".repeat(320 * 1024 * 1024)})
            .then((r) => r.json().then((body) => done({status: r.status, body})), (e) => done(String(e)));
    """)
    assert refused == {"status": 400, "body": "invalid args for command `app_info`: request too large"}
    # A long session afterwards, long enough for the engine to collect and drop what that call left
    # behind: the application answers throughout (the sanitizer build also checks every step).
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        assert app.invoke("app_info")["ok"]
        time.sleep(0.25)
    assert app.app.poll() is None


def test_a_started_handler_outlives_the_application(desktop):
    launches = UrlLaunches(desktop, delay=2)
    s = Session(desktop, extra_env=launches.env)
    try:
        assert s.invoke("open_external", {"url": "https://example.test/later"}) == {"ok": True, "value": True}
        # Closing the window ends the application, with its job, while the handler still sleeps.
        s._call("DELETE", f"/session/{s.id}/window")
        assert s.app.wait(timeout=30) == 0
        assert launches.lines() == []
        assert launches.wait_for(1) == ["https://example.test/later"]
    finally:
        s.close()
