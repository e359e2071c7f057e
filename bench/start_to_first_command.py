#!/usr/bin/python3
"""Times the application's start: from the moment the process is started to the moment the page holds
the shell's first command answer (the stand-in page's first check, `app_info`, marks it with
`performance.mark("first-command-answered")`). Two steps on the way are shown as well: the start of the
page's navigation (`performance.timeOrigin`) and the end of its DOMContentLoaded handlers.

Every run starts the test build under Xvfb with --automation, as the end-to-end tests do, and reads the
page's clock through WebDriver once the page is up; the page's time origin and this script's clock are
both the system's real-time clock. The first run starts in a new home (no settings, no web data, no
protection key yet) and is shown on its own; the later runs start in the home the first one left, as a
user's every later start does. Each run ends by closing the window, so the crash sweeper learns of an
orderly end, and the next run begins once every process of the last one has ended. Attaching the driver
while the page loads was measured against attaching it only after the page had loaded: no difference
beyond the noise.

With --bare PROGRAM (the bench's brimla_bare_window: one web view, a page from a custom scheme whose
first call that scheme answers) the application's starts and the bare program's alternate in the same
run, each in a home of its own that its first start made, and the ratio of the medians is shown. With
--same-page as well, the bare program serves the application's own page files (web/) with a bridge of
the same shape, so that the page's share of a start is in both; --document-viewer gives the bare
program's web context the application's cache model (no dead resources kept, no disk cache), and
--sandbox runs its web process in the engine's sandbox, as the application's runs where it can.

Usage: BRIMLA_EXE=build/debug/brimla bench/start_to_first_command.py [runs] [--bare PROGRAM [--same-page]
       [--document-viewer] [--sandbox]]
It is not part of the test suite."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from brimla_e2e import Desktop, Session, processes_with_home, wait_for  # noqa: E402

READ_CLOCK = """
    const first = performance.getEntriesByName("first-command-answered")[0];
    const navigation = performance.getEntriesByType("navigation")[0];
    return {origin: performance.timeOrigin, loaded: navigation ? navigation.domContentLoadedEventEnd : null,
            answered: first ? first.startTime : null};
"""

STEPS = [("navigation start", "origin"), ("DOMContentLoaded", "loaded"), ("first command answered", "answered")]


def one_start(desktop, exe=None, args=()):
    """Milliseconds from the start of the process to each step of STEPS."""
    started = time.time() * 1000
    session = Session(desktop, exe=exe, args=args)
    try:
        clock = wait_for(lambda: (lambda c: c if c["answered"] is not None else None)(session.execute(READ_CLOCK)),
                         what="the first command answer")
        session._call("DELETE", f"/session/{session.id}/window")
        code = session.app.wait(timeout=30)
        if code != 0:
            raise RuntimeError(f"the application ended with {code}")
    finally:
        session.close()
    # The engine's processes and the crash sweeper end shortly after the application; the next start
    # waits for them, so that it does not share the machine with their exit.
    wait_for(lambda: not processes_with_home(desktop.home), timeout=60, what="the last start's processes to end")
    origin = clock["origin"] - started
    return {"origin": origin, "loaded": origin + clock["loaded"], "answered": origin + clock["answered"]}


def spread(values):
    ordered = sorted(values)
    if len(ordered) < 2:
        return f"median {ordered[0]:7.1f} ms"
    q1, _, q3 = statistics.quantiles(ordered, n=4, method="inclusive")
    return (f"median {statistics.median(ordered):7.1f} ms   IQR {q1:7.1f} - {q3:7.1f}   "
            f"range {ordered[0]:7.1f} - {ordered[-1]:7.1f}   stdev {statistics.stdev(ordered):6.1f}")


def compare_with_bare(runs, bare, bare_args):
    """Alternates the application's starts with the bare program's, each on a display and in a home of
    its own, after one unmeasured start of each."""
    own, floor = Desktop(), Desktop()
    try:
        one_start(own)
        one_start(floor, exe=bare, args=bare_args)
        application, bare_runs = [], []
        for _ in range(runs):
            application.append(one_start(own))
            bare_runs.append(one_start(floor, exe=bare, args=bare_args))
    finally:
        own.close()
        floor.close()
    print(f"Time from process start, {runs} starts of each, alternating, after one unmeasured start of each"
          f"{' (bare: ' + ' '.join(bare_args) + ')' if bare_args else ''}")
    for label, key in STEPS:
        mine = [run[key] for run in application]
        theirs = [run[key] for run in bare_runs]
        print(f"{label:24s} application {spread(mine)}")
        print(f"{'':24s} bare window {spread(theirs)}")
        print(f"{'':24s} ratio of the medians {statistics.median(mine) / statistics.median(theirs):5.2f}")


def main():
    arguments = sys.argv[1:]
    bare = None
    if "--bare" in arguments:
        at = arguments.index("--bare")
        bare = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    bare_args = []
    if "--same-page" in arguments:
        arguments.remove("--same-page")
        bare_args += ["--pages", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")]
    for flag in ("--document-viewer", "--sandbox"):
        if flag in arguments:
            arguments.remove(flag)
            bare_args.append(flag)
    runs = int(arguments[0]) if arguments else 10
    if bare:
        compare_with_bare(runs, bare, bare_args)
        return
    desktop = Desktop()
    try:
        first = one_start(desktop)
        later = [one_start(desktop) for _ in range(runs)]
    finally:
        desktop.close()
    print(f"Time from process start, first start in a new home, then {runs} later starts in that home")
    for label, key in STEPS:
        print(f"{label:24s} first {first[key]:7.1f} ms")
        print(f"{'':24s} later {spread([run[key] for run in later])}")


if __name__ == "__main__":
    main()
