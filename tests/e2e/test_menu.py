"""The menu's accelerators as real key presses: zoom, page actions, and editing keys in page fields."""

import json
import os

from brimla_e2e import wait_for

LISTEN = """
    window.__menuEvents = [];
    window.addEventListener('brimla-mac', (e) => window.__menuEvents.push(e.detail));
"""


def stored_settings(desktop):
    with open(desktop.app_data("settings.json")) as f:
        return json.load(f)


def menu_events(session, count):
    return wait_for(lambda: (lambda e: e if len(e) >= count else None)(session.execute("return window.__menuEvents")),
                    what=f"{count} menu events")


def test_zoom_in_key_zooms_the_page_and_stores_the_zoom(session, desktop):
    assert session.execute("return window.innerWidth") == 1180
    desktop.keys(desktop.main_window(), "ctrl+equal")
    # The page's viewport shrinks by the zoom factor: 1180 / 1.15.
    wait_for(lambda: session.execute("return window.innerWidth") == 1026, what="the page to zoom")
    assert stored_settings(desktop)["zoom"] == 1.15
    desktop.keys(desktop.main_window(), "ctrl+minus", "ctrl+minus")
    wait_for(lambda: session.execute("return window.innerWidth") == 1388, what="the page to zoom out")
    assert stored_settings(desktop)["zoom"] == 0.85


def test_disabled_zoom_items_ignore_their_keys(session, desktop):
    session.execute(LISTEN)
    window = desktop.main_window()
    # At 1.0 "Actual Size" is disabled: its key stores nothing. Keys are handled in order, so once the
    # page has the event of the next key, the first one was handled too.
    desktop.keys(window, "ctrl+0", "ctrl+n")
    menu_events(session, 1)
    assert not os.path.exists(desktop.app_data("settings.json"))

    desktop.keys(window, "ctrl+minus")
    wait_for(lambda: os.path.exists(desktop.app_data("settings.json")), what="settings.json")
    written = os.stat(desktop.app_data("settings.json")).st_ino
    # At 0.85 "Zoom Out" is disabled: the file is not replaced again.
    desktop.keys(window, "ctrl+minus", "ctrl+n")
    menu_events(session, 2)
    assert os.stat(desktop.app_data("settings.json")).st_ino == written
    assert stored_settings(desktop)["zoom"] == 0.85

    desktop.keys(window, "ctrl+0")
    wait_for(lambda: stored_settings(desktop)["zoom"] == 1.0, what="the zoom reset")
    assert session.execute("return window.innerWidth") == 1180


def test_page_action_keys_arrive_in_the_page_as_menu_events(session, desktop):
    session.execute(LISTEN)
    desktop.keys(desktop.main_window(), "ctrl+n", "ctrl+k", "ctrl+shift+e", "ctrl+s", "ctrl+2")
    assert menu_events(session, 5) == [{"type": "menu", "id": id}
                                       for id in ["new-chat", "search-chats", "export-pdf", "toggle-sidebar",
                                                  "mode-kelda"]]


def test_copy_and_paste_keys_stay_with_the_focused_page_field(session, desktop):
    session.execute("""
        for (const id of ['to', 'from']) {
            const field = document.createElement('input');
            field.id = id;
            document.body.prepend(field);
        }
        window.__keys = [];
        document.addEventListener('keydown', (e) => { if (e.ctrlKey) window.__keys.push(e.key); });
        const from = document.getElementById('from');
        from.value = 'copied through the keys';
        from.focus();
        from.select();
    """)
    window = desktop.main_window()
    desktop.keys(window, "ctrl+c")
    session.execute("document.getElementById('to').focus()")
    desktop.keys(window, "ctrl+v")
    wait_for(lambda: session.execute("return document.getElementById('to').value") == "copied through the keys",
             what="the paste")
    # The page's own key handlers saw both keys.
    assert [k for k in session.execute("return window.__keys") if k in "cv"] == ["c", "v"]
