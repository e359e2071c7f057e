"""The navigation and new-window policy in the real page: the view stays on its own pages, allowed
outside links go to the system's URL handler, and no second window ever opens."""

import time

import pytest

from brimla_e2e import Session, UrlLaunches

HOME = "brimla://localhost/index.html"

# Puts a link, or a button that opens windows, at the top of the page; the test then clicks it as a
# user would, so the page sees a user gesture, which opening a window needs.
PLACE = """
    const [href, target, opens] = arguments;
    document.querySelectorAll('#probe').forEach((e) => e.remove());
    const e = document.createElement(href ? 'a' : 'button');
    e.id = 'probe';
    e.textContent = 'probe';
    e.style = 'position:fixed;left:0;top:0;width:200px;height:50px;z-index:9';
    if (href) e.href = href;
    if (target) e.target = target;
    e.addEventListener('click', () => { for (const url of opens) window.open(url); });
    document.body.append(e);
"""


def click_link(app, url, target=None):
    app.execute(PLACE, url, target, [])
    app.click("#probe")


def click_to_open(app, *urls):
    app.execute(PLACE, None, None, list(urls))
    app.click("#probe")


@pytest.fixture
def launches(desktop):
    return UrlLaunches(desktop)


@pytest.fixture
def app(desktop, launches):
    s = Session(desktop, extra_env=launches.env)
    yield s
    s.close()


def window_count(app):
    return len(app._call("GET", f"/session/{app.id}/window/handles"))


def test_an_outside_https_link_opens_in_the_browser_and_the_page_stays(app, launches):
    app.execute("window.__marker = 'still here'")
    click_link(app, "https://example.test/x?y=1#z")
    assert launches.wait_for(1) == ["https://example.test/x?y=1#z"]
    time.sleep(0.3)
    assert launches.urls() == ["https://example.test/x?y=1#z"]
    assert app.url() == HOME
    assert app.execute("return window.__marker") == "still here"


def test_a_mailto_link_goes_to_the_handler(app, launches):
    click_link(app, "mailto:help@example.test?subject=Hello")
    assert launches.wait_for(1) == ["mailto:help@example.test?subject=Hello"]
    assert app.url() == HOME


def test_plain_http_and_other_schemes_do_nothing(app, launches):
    app.execute("window.__marker = 'still here'")
    for url in ["http://example.test/", "ipc://localhost/dictation_stop", "file:///etc/passwd"]:
        click_link(app, url)
        app.execute("window.location.href = arguments[0]", url)
    time.sleep(0.5)
    assert launches.urls() == []
    assert app.url() == HOME
    assert app.execute("return window.__marker") == "still here"


def test_new_windows_never_open_and_internal_ones_open_the_site_page(app, launches):
    click_to_open(app, "/help?x=1#y")
    assert launches.wait_for(1) == ["https://127.0.0.1/help?x=1"]
    click_to_open(app, "https://example.test/w")
    assert launches.wait_for(2)[1:] == ["https://example.test/w"]
    click_link(app, "https://example.test/blank", "_blank")
    assert launches.wait_for(3)[2:] == ["https://example.test/blank"]
    # Neither an http page, nor an internal path with "..", nor one with no path goes anywhere.
    click_to_open(app, "http://example.test/", "/a/..%2e/b", "brimla://localhost")
    time.sleep(0.5)
    assert launches.urls() == ["https://127.0.0.1/help?x=1", "https://example.test/w", "https://example.test/blank"]
    assert window_count(app) == 1
    assert app.url() == HOME
