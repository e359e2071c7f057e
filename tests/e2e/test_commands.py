"""Commands through the real channel in the real page, and the page events they send."""

import time

import pytest

from brimla_e2e import Session, UrlLaunches

LISTEN = """
    window.__shellEvents = [];
    window.addEventListener('brimla-mac', (e) => window.__shellEvents.push(e.detail));
"""


@pytest.fixture
def launches(desktop):
    return UrlLaunches(desktop)


@pytest.fixture
def app(desktop, launches):
    s = Session(desktop, extra_env=launches.env)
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


def test_every_call_is_answered_once_even_when_many_run_at_once(app):
    # Each promise settles once; a second answer or a dropped one would show as a wrong count or
    # "command dropped".
    answers = app.execute_async("""
        const done = arguments[0];
        const calls = [];
        for (let i = 0; i < 50; i++) {
            calls.push(window.__BRIMLA__.invoke(i % 2 ? "dictation_stop" : "open_external", {url: "x"})
                .then((v) => ({ok: true, v}), (e) => ({ok: false, e})));
        }
        Promise.all(calls).then(done);
    """)
    assert answers == [{"ok": True, "v": None} if i % 2 else {"ok": True, "v": False} for i in range(50)]
