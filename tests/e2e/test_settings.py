"""The settings and application commands in the real page through the real channel: the exact JSON text
the shell answers, what reaches settings.json, and the window's colours."""

import json
import os

from brimla_e2e import Session, wait_for

DEFAULTS = ('{"lock":false,"lockAfterMinutes":15,"channel":"stable","installOnQuit":true,"zoom":1.0,'
            '"appearance":"system"}')

# The caption colours of the two appearances; the default theme under Xvfb is a light one.
DARK_CAPTION = (0x12, 0x15, 0x1F)
LIGHT_CAPTION = (0xEC, 0xEF, 0xF5)


def raw(session, name, body="{}"):
    """A call through the channel as the page's own fetch sees it: (status, the answer's exact text)."""
    got = session.fetch(f"ipc://localhost/{name}", {"method": "POST", "body": body})
    return got["status"], got["body"]


def settings_text(desktop):
    with open(desktop.app_data("settings.json")) as f:
        return f.read()


def caption_colour(desktop):
    """The colour of the window's title bar, left of its centred title."""
    window = desktop.main_window()
    pixel = desktop.run(["import", "-window", window, "-crop", "1x1+100+30", "-depth", "8", "rgb:-"],
                        capture_output=True, check=True).stdout
    return tuple(pixel[:3])


def test_without_a_file_the_defaults_are_answered_and_nothing_is_written(session, desktop):
    assert raw(session, "app_settings") == (200, DEFAULTS)
    assert session.invoke("app_settings") == {"ok": True, "value": json.loads(DEFAULTS)}
    assert not os.path.exists(desktop.app_data("settings.json"))


def test_set_settings_caps_the_idle_minutes_and_a_bad_patch_changes_nothing(session, desktop):
    capped = DEFAULTS.replace('"lockAfterMinutes":15', '"lockAfterMinutes":1440')
    assert raw(session, "app_set_settings", '{"patch":{"lockAfterMinutes":5000}}') == (200, capped)
    stored = ('{\n  "lock": false,\n  "lockAfterMinutes": 1440,\n  "channel": "stable",\n  "installOnQuit": true,\n'
              '  "zoom": 1.0,\n  "appearance": "system"\n}')
    assert settings_text(desktop) == stored
    assert raw(session, "app_settings") == (200, capped)

    before = os.stat(desktop.app_data("settings.json"))
    assert session.invoke("app_set_settings", {"patch": {"lockAfterMinutes": -1}}) == {
        "ok": False,
        "error": "invalid args `patch` for command `app_set_settings`: invalid value: integer `-1`, expected u32"}
    # A repeated key, which the page's own JSON writer cannot send, is refused as well.
    assert raw(session, "app_set_settings", '{"patch":{"lockAfterMinutes":5,"lockAfterMinutes":6}}') == (
        400, '"invalid args `patch` for command `app_set_settings`: duplicate field `lockAfterMinutes`"')
    # No save happened: a save replaces the file with a new one.
    after = os.stat(desktop.app_data("settings.json"))
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert settings_text(desktop) == stored


def test_app_info_answers_its_five_keys_in_order(desktop):
    os.makedirs(desktop.app_data())
    with open(desktop.app_data("settings.json"), "w") as f:
        json.dump({"channel": "beta"}, f)
    s = Session(desktop, extra_env={"LC_ADDRESS": "de_AT.UTF-8"})
    try:
        assert raw(s, "app_info") == (
            200, '{"version":"1.1.2","channel":"beta","region":"AT","model":"Windows PC","crashFilterReplaced":0}')
    finally:
        s.close()


def test_frame_appearance_colours_the_window_and_stores_the_choice(session, desktop):
    assert caption_colour(desktop) == LIGHT_CAPTION
    for appearance, caption, stored in [("dark", DARK_CAPTION, "dark"),
                                        # Not exactly "dark": the system's theme, which is light here.
                                        ("DARK", LIGHT_CAPTION, "system"),
                                        ("dark", DARK_CAPTION, "dark"),
                                        ("light", LIGHT_CAPTION, "light")]:
        assert session.invoke("frame_appearance", {"appearance": appearance}) == {"ok": True, "value": None}
        # The title bar is repainted on the next frame.
        wait_for(lambda: caption_colour(desktop) == caption, timeout=10, what=f"the {appearance} caption")
        assert json.loads(settings_text(desktop))["appearance"] == stored, appearance
        assert session.invoke("app_settings")["value"]["appearance"] == stored, appearance
