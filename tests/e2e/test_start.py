"""Process start: the second instance, the engine's environment and sandbox, the content filter's store
and the end of the application's job."""

import os
import stat
import subprocess
import time

import pytest

from brimla_e2e import EXE, Session, free_port, launch, wait_for

ENGINE_OVERRIDES = {"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:9", "WEBKIT_INJECTED_BUNDLE_PATH": "/nonexistent",
                    "WEBKIT_EXEC_PATH": "/nonexistent", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
                    "WEBKIT_FORCE_SANDBOX": "0", "JSC_useDollarVM": "1", "JSC_configFile": "/nonexistent"}


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [part.decode(errors="replace") for part in f.read().split(b"\0") if part]
    except OSError:
        return []


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child, *descendants(child)]
    return found


def engine_processes(app_pid):
    """The engine's processes, the web processes inside their sandbox included."""
    return [pid for pid in descendants(app_pid)
            if command_line(pid) and os.path.basename(command_line(pid)[0]).startswith("WebKit")]


def web_processes(app_pid):
    return [pid for pid in engine_processes(app_pid) if os.path.basename(command_line(pid)[0]) == "WebKitWebProcess"]


def sandbox_can_run():
    """Whether bubblewrap can make its namespaces here, which is what the engine's sandbox needs."""
    probe = subprocess.run(["/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--",
                            "/bin/true"], capture_output=True)
    return probe.returncode == 0


def sweeper_process(app_pid):
    for pid in children(app_pid):
        if command_line(pid)[1:3] == ["--crash-sweeper", str(app_pid)]:
            return pid
    return None


def environment_names(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return [entry.split(b"=", 1)[0].decode(errors="replace") for entry in f.read().split(b"\0") if entry]


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] not in "ZX"
    except OSError:
        return False


def test_no_web_view_override_reaches_the_engine(desktop):
    overrides = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=9222",
                 "wEbViEw2_UsEr_DaTa_FoLdEr": "/tmp/elsewhere",
                 "WEBVIEW2": "kept",
                 "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                 **ENGINE_OVERRIDES}
    session = Session(desktop, extra_env=overrides)
    try:
        wait_for(lambda: web_processes(session.app.pid), what="the web process")
        engines = engine_processes(session.app.pid)
        assert len(engines) >= 2, engines
        for pid in engines:
            names = environment_names(pid)
            assert not [n for n in names if n.upper().startswith("WEBVIEW2_")], names
            assert not [n for n in names if n in ENGINE_OVERRIDES or n.startswith("JSC_")], names
            assert "WEBVIEW2" in names and "WEBKIT_DISABLE_COMPOSITING_MODE" in names
            # WebDriver's own address stays in a build started for automation.
            assert "WEBKIT_INSPECTOR_SERVER" in names
        # The page still runs, without the engine options page script asked for.
        assert session.execute("return typeof $vm") == "undefined"
    finally:
        session.close()


def test_the_web_process_runs_in_its_sandbox_where_it_can(desktop):
    if not sandbox_can_run():
        pytest.skip("bubblewrap cannot make its namespaces here, so the engine runs its pages without it")
    app = launch(desktop)
    try:
        pages = wait_for(lambda: web_processes(app.pid), what="the web process")
        for pid in pages:
            # Its own process and network namespaces, inside bubblewrap.
            for kind in ("pid", "net"):
                assert os.readlink(f"/proc/{pid}/ns/{kind}") != os.readlink(f"/proc/self/ns/{kind}"), kind
            parent = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
            assert os.path.basename(command_line(parent)[0]) == "bwrap", command_line(parent)
    finally:
        app.terminate()
        app.wait(timeout=30)


def test_without_a_data_folder_the_filter_lives_in_a_private_folder_for_the_run(desktop):
    # A file where the web view's data folder belongs: the view runs on ephemeral storage.
    local = os.path.join(desktop.env["XDG_DATA_HOME"], "ai.brimla.windows")
    os.makedirs(local)
    open(os.path.join(local, "EBWebView"), "w").close()

    def stores():
        return [name for name in os.listdir(desktop.root) if name.startswith("brimla-filters-")]

    app = launch(desktop)
    found = stores()
    assert len(found) == 1, found
    info = os.stat(os.path.join(desktop.root, found[0]))
    assert stat.S_ISDIR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o700 and info.st_uid == os.getuid()
    assert found[0] != f"brimla-filters-{app.pid}"
    desktop.request_close(desktop.main_window())
    assert app.wait(timeout=30) == 0
    assert stores() == []


def test_a_second_start_brings_the_first_window_forward_and_ends_with_0(desktop):
    session = Session(desktop)
    try:
        window = wait_for(lambda: desktop.xdotool("search", "--pid", str(session.app.pid), "--onlyvisible",
                                                  "--name", "^Brimla$", check=False), what="the window").split()[0]
        # Focus elsewhere (the root window) first, so that the second start has something to do.
        root = desktop.xdotool("search", "--maxdepth", "0", "--name", "").split()[0]
        desktop.xdotool("windowfocus", root)
        assert desktop.xdotool("getwindowfocus", check=False) != window
        second = desktop.run([EXE], timeout=30, capture_output=True, text=True)
        assert second.returncode == 0, second.stderr
        assert desktop.xdotool("getwindowfocus", check=False) == window
        assert session.app.poll() is None
    finally:
        session.close()


def test_an_orderly_end_ends_the_engine_and_tells_the_crash_sweeper(desktop):
    session = Session(desktop)
    try:
        app = session.app.pid
        engines = wait_for(lambda: engine_processes(app), what="the engine's processes")
        sweeper = sweeper_process(app)
        assert sweeper is not None
        window = wait_for(lambda: desktop.xdotool("search", "--pid", str(app), "--onlyvisible", "--name", "^Brimla$",
                                                  check=False), what="the window").split()[0]
        values = dict(line.split("=") for line in desktop.xdotool("getwindowgeometry", "--shell", window).splitlines())
        # The close button at the right end of the title bar.
        desktop.xdotool("mousemove", str(int(values["X"]) + int(values["WIDTH"]) - 20), str(int(values["Y"]) + 20),
                        "click", "1")
        assert session.app.wait(timeout=30) == 0
        wait_for(lambda: not any(running(pid) for pid in engines), timeout=30, what="the engine to end")
        # Told of an orderly end, the sweeper sweeps once and ends; after a crash it would keep sweeping
        # for 30 seconds.
        ended = time.monotonic()
        wait_for(lambda: not running(sweeper), timeout=60, what="the crash sweeper to end")
        assert time.monotonic() - ended < 20
    finally:
        session.close()


def test_a_start_reaches_its_page_while_glib_workers_register_types(desktop):
    # GLib's workers pause inside each type registration they make; the engine's own one-time set-up
    # (which, with an inspector address, makes a socket address) must not meet one of them half done.
    asan_options = ":".join(filter(None, [desktop.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    env = {"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{free_port()}",
           "LD_PRELOAD": os.environ["BRIMLA_TYPE_REGISTRATION_DELAY"], "ASAN_OPTIONS": asan_options}
    log_path = os.path.join(desktop.root, "start.log")
    with open(log_path, "w") as log:
        app = desktop.spawn([EXE, "--automation"], extra_env=env, stdout=log, stderr=subprocess.STDOUT)

    def page_loaded():
        with open(log_path, errors="replace") as f:
            return "page loaded" in f.read()

    try:
        wait_for(page_loaded, timeout=60, what="the page to load")
    finally:
        app.kill()
        app.wait()


def test_a_start_whose_loader_binds_every_call_at_once_reaches_its_page(desktop):
    # LD_BIND_NOW has the loader bind every call of the executable and its libraries before main: the
    # application, its crash sweeper and the engine's processes, which inherit it, all start as usual.
    session = Session(desktop, extra_env={"LD_BIND_NOW": "1"})
    try:
        assert session.invoke("app_info")["ok"]
        sweeper = sweeper_process(session.app.pid)
        assert sweeper is not None and running(sweeper)
        assert "LD_BIND_NOW" in environment_names(sweeper)
        assert web_processes(session.app.pid)
    finally:
        session.close()
