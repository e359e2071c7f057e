#!/usr/bin/python3
"""Times, in the real page, one trivial command's round trip through the command channel and the
router (`dictation_stop`, which only answers null) beside the same page fetching a tiny packed file
through the page scheme: the engine's own custom-scheme round trip with no router behind it. The
difference is what the channel and the router add.

Usage: BRIMLA_EXE=build/debug/brimla bench/command_roundtrip.py [rounds]
It needs a test build (it starts the application with --automation under Xvfb, as the end-to-end tests
do); it is not part of the test suite."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from brimla_e2e import Desktop, Session  # noqa: E402

# The page's clock is coarse (about a millisecond), so each sample is one batch of sequential round
# trips divided by its size.
BATCH = 20

MEASURE = """
    const [batches, batch, done] = arguments;
    const time = async (step) => {
        for (let i = 0; i < 50; i++) await step();  // warm-up
        const samples = [];
        for (let b = 0; b < batches; b++) {
            const start = performance.now();
            for (let i = 0; i < batch; i++) await step();
            samples.push((performance.now() - start) / batch);
        }
        return samples;
    };
    (async () => {
        const command = await time(() => window.__BRIMLA__.invoke("dictation_stop", {}));
        const file = await time(() => fetch("/theme-boot.js", {cache: "no-store"}).then((r) => r.text()));
        done({command, file});
    })().catch((e) => done({error: String(e)}));
"""


def summary(samples):
    ordered = sorted(samples)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    return (f"median {pick(0.5) * 1000:6.0f} us   p90 {pick(0.9) * 1000:6.0f} us   "
            f"mean {sum(ordered) / len(ordered) * 1000:6.0f} us")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    desktop = Desktop()
    try:
        session = Session(desktop)
        try:
            session._call("POST", f"/session/{session.id}/timeouts", {"script": 600000})
            result = session.execute_async(MEASURE, max(1, rounds // BATCH), BATCH)
        finally:
            session.close()
    finally:
        desktop.close()
    if "error" in result:
        sys.exit(f"measurement failed: {result['error']}")
    print(f"{rounds} sequential round trips each, from the page, timed in batches of {BATCH}")
    print(f"command dictation_stop  {summary(result['command'])}")
    print(f"page file theme-boot.js {summary(result['file'])}")


if __name__ == "__main__":
    main()
