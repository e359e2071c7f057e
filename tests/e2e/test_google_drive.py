"""Google Drive through the real channel in the real page."""

from brimla_e2e import Session


def test_status_without_a_configuration_is_not_configured_and_not_connected(desktop):
    # The desktop's environment carries none of the three Google variables, and test builds have no
    # built-in registration.
    app = Session(desktop)
    try:
        assert app.invoke("google_drive_status") == {
            "ok": True, "value": {"connected": False, "configured": False, "account": ""}}
        # The exact text the shell answers: compact, keys in their order.
        raw = app.fetch("ipc://localhost/google_drive_status", {"method": "POST", "body": "{}"})
        assert raw["status"] == 200, raw
        assert raw["body"] == '{"connected":false,"configured":false,"account":""}'
        # Signing in is refused before anything is opened or registered.
        assert app.invoke("google_drive_connect") == {"ok": False, "error": "not_configured"}
        assert app.invoke("google_drive_disconnect") == {"ok": True, "value": None}
    finally:
        app.close()
