"""The main window's rectangle: saved at close, restored at the next start, fitted to the monitors."""

import json
import os

from brimla_e2e import Session, launch, wait_for


def saved_rect(desktop):
    with open(desktop.app_data("window.json")) as f:
        return json.load(f)


def test_a_moved_window_reopens_where_it_was(desktop):
    app = launch(desktop)
    window = desktop.main_window()
    _, _, width, height = desktop.window_geometry(window)
    desktop.xdotool("windowmove", "--sync", window, "250", "120")
    desktop.request_close(window)
    assert app.wait(timeout=30) == 0
    assert saved_rect(desktop)["width"] == 1180.0 and saved_rect(desktop)["height"] == 820.0

    app = launch(desktop)
    window = desktop.main_window()
    assert desktop.window_geometry(window) == (250, 120, width, height)
    desktop.request_close(window)
    assert app.wait(timeout=30) == 0


def test_a_minimised_window_is_never_saved(desktop):
    app = launch(desktop)
    window = desktop.main_window()
    desktop.xdotool("windowmove", "--sync", window, "300", "200")
    # With no window manager, a window unmapped by someone else is what X calls iconified.
    desktop.xdotool("windowunmap", "--sync", window)
    desktop.request_close(window)
    assert app.wait(timeout=30) == 0
    assert not os.path.exists(desktop.app_data("window.json"))


def test_a_saved_rect_off_every_monitor_opens_centred_with_its_size(desktop):
    os.makedirs(desktop.app_data(), exist_ok=True)
    with open(desktop.app_data("window.json"), "w") as f:
        json.dump({"x": -2000.0, "y": 100.0, "width": 1000.0, "height": 700.0}, f)
    session = Session(desktop)
    try:
        assert session.execute("return [window.innerWidth, window.innerHeight]") == [1000, 700]
        x, y, width, height = desktop.window_geometry(desktop.main_window())
        screen_width, screen_height = 1600, 1000
        assert abs(x - (screen_width - width) // 2) <= 1 and abs(y - (screen_height - height) // 2) <= 1
    finally:
        session.close()


def test_a_menu_key_brings_an_off_screen_window_back(desktop):
    app = launch(desktop)
    window = desktop.main_window()
    desktop.xdotool("windowmove", "--sync", window, "-1500", "100")
    desktop.keys(window, "ctrl+n")
    _, _, width, height = desktop.window_geometry(window)
    centred = ((1600 - width) // 2, (1000 - height) // 2)
    wait_for(lambda: all(abs(a - b) <= 1 for a, b in zip(desktop.window_geometry(window)[:2], centred)),
             what="the window to be centred")
    desktop.request_close(window)
    assert app.wait(timeout=30) == 0
    assert saved_rect(desktop)["width"] == 1180.0
