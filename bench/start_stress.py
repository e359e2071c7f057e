#!/usr/bin/python3
"""Starts and stops the test build many times and reports every start that never reached its page.

Each start runs the application under Xvfb in a home of its own worker, waits for the test build's
"page loaded" line and then ends it: by closing the window as a window manager does (an orderly end, the
default), or with SIGKILL (`--kill`), as a user's crash or a killed session would. Starts alternate
between a plain start and one with automation (`--automation` and the engine's inspector address in the
environment, as the end-to-end tests start it), unless `--mode` picks one. Several workers run side by
side (`--parallel`), each with its own display, session bus and home, so the machine is busy the way a
full test run makes it.

A start that does not reach its page within `--timeout` seconds is a failure: the script prints the
threads' stacks of the stuck process (through gdb, when it may attach), kills it and goes on. It ends
with a count per mode and exits 1 if any start failed.

Usage: BRIMLA_EXE=build/debug/brimla bench/start_stress.py [--starts 2000] [--parallel 4]
           [--mode both|plain|automation] [--kill] [--no-data-folder] [--timeout 30]
It is not part of the test suite."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from brimla_e2e import EXE, Desktop, free_port, processes_with_home, wait_for  # noqa: E402


def stacks_of(pid):
    """Every thread's stack of a running process, or why there are none."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return "(gdb is not installed)"
    try:
        done = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "(gdb did not finish)"
    return done.stdout[-20000:] or done.stderr[-2000:]


class Worker:
    def __init__(self, index, args, tally, lock):
        self.index = index
        self.args = args
        self.tally = tally
        self.lock = lock
        self.desktop = Desktop()
        if args.no_data_folder:
            # A file where the web view's data folder belongs: the view then runs on ephemeral storage.
            local = os.path.join(self.desktop.env["XDG_DATA_HOME"], "ai.brimla.windows")
            os.makedirs(local)
            open(os.path.join(local, "EBWebView"), "w").close()

    def one_start(self, mode):
        """True when the start reached its page."""
        command, env = [EXE], {}
        if mode == "automation":
            command.append("--automation")
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{free_port()}"
        log_path = os.path.join(self.desktop.root, "start.log")
        with open(log_path, "w") as log:
            app = self.desktop.spawn(command, extra_env=env, stdout=log, stderr=subprocess.STDOUT)

        def reached():
            with open(log_path, errors="replace") as f:
                return "page loaded" in f.read() or app.poll() is not None

        try:
            wait_for(reached, timeout=self.args.timeout, interval=0.05, what="the page")
        except TimeoutError:
            pass
        with open(log_path, errors="replace") as f:
            output = f.read()
        ok = "page loaded" in output
        if not ok:
            report = stacks_of(app.pid) if app.poll() is None else f"(ended with {app.returncode})"
            with self.lock:
                print(f"\n=== worker {self.index}: a {mode} start did not reach its page\n--- output ---\n"
                      f"{output[-4000:]}\n--- stacks ---\n{report}", flush=True)
        self.stop(app, orderly=ok and not self.args.kill)
        return ok

    def stop(self, app, orderly):
        if orderly:
            try:
                window = self.desktop.main_window(timeout=10)
                self.desktop.request_close(window)
                app.wait(timeout=30)
            except (TimeoutError, subprocess.TimeoutExpired):
                orderly = False
        if app.poll() is None:
            app.kill()
            app.wait()
        if orderly:
            # The engine's processes and the crash sweeper end shortly after an orderly end.
            try:
                wait_for(lambda: not processes_with_home(self.desktop.home), timeout=60, what="the processes")
            except TimeoutError:
                pass
        else:
            # After a kill the crash sweeper goes on sweeping for a while; only the engine's processes
            # and the killed one's are waited for, so that the next start follows a kill at once.
            for pid in processes_with_home(self.desktop.home):
                if _command_of(pid).startswith("/usr/lib") and "WebKit" in _command_of(pid):
                    os.kill(pid, signal.SIGKILL)

    def run(self, modes):
        try:
            for mode in modes:
                ok = self.one_start(mode)
                with self.lock:
                    self.tally[mode][0 if ok else 1] += 1
                    done = sum(sum(counts) for counts in self.tally.values())
                    if done % 50 == 0:
                        print(f"{done} starts, failures so far: "
                              f"{ {m: counts[1] for m, counts in self.tally.items()} }", flush=True)
        finally:
            self.desktop.close()


def _command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--starts", type=int, default=2000)
    parser.add_argument("--parallel", type=int, default=4)
    parser.add_argument("--mode", choices=["both", "plain", "automation"], default="both")
    parser.add_argument("--kill", action="store_true", help="end every start with SIGKILL")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--no-data-folder", action="store_true", help="start without a web view data folder")
    args = parser.parse_args()
    if not EXE:
        sys.exit("BRIMLA_EXE names the test build's executable")

    modes = ["plain", "automation"] if args.mode == "both" else [args.mode]
    plan = [modes[i % len(modes)] for i in range(args.starts)]
    tally = {mode: [0, 0] for mode in modes}
    lock = threading.Lock()
    workers = [Worker(i, args, tally, lock) for i in range(args.parallel)]
    threads = [threading.Thread(target=w.run, args=(plan[i::args.parallel],)) for i, w in enumerate(workers)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    minutes = (time.monotonic() - started) / 60
    print(f"\n{args.starts} starts in {minutes:.1f} min ({'killed' if args.kill else 'closed'} after the page)")
    failed = 0
    for mode, (ok, bad) in tally.items():
        print(f"{mode:11s} reached the page {ok:5d}   did not {bad:5d}")
        failed += bad
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
