#!/usr/bin/python3
"""Times, in the real page, one trivial command's round trip through the command channel and the
router (`dictation_stop`, which only answers null) beside the same page fetching a tiny packed file
through the page scheme: the engine's own custom-scheme round trip with no router behind it. The
difference is what the channel and the router add.

It then times `vault_seal` and `vault_open` of 1 KiB and of 1 MiB of page text (each opening the blob
its seal made) and sets each against the same floor: the tiny page-file fetch, timed again in the same
page around the vault rounds so that both see the same engine and the same load. The 1 MiB rounds move
the text through the engine's request body and answer, which the floor does not; the ratio says what
the shell adds to that.

Usage: BRIMLA_EXE=build/debug/brimla bench/command_roundtrip.py [rounds]
It needs a test build (it starts the application with --automation under Xvfb, as the end-to-end tests
do); it is not part of the test suite."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from brimla_e2e import Desktop, Session  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FAKE_LOGIN1 = os.path.join(SOURCE, "tests", "support", "fake_login1.py")


def system_bus(desktop):
    """A bus of the run's own that the application takes for the system bus, with the login stand-in the
    tests use: without a lock watch in place the hardening gate keeps the vault key locked away."""
    bus = desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    login = desktop.spawn(["/usr/bin/python3", FAKE_LOGIN1, "--address", address], stdout=subprocess.PIPE, text=True)
    if login.stdout.readline().strip() != "ready":
        sys.exit("the login stand-in did not start")
    return address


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
    const invoke = (name, args) => window.__BRIMLA__.invoke(name, args);
    const fetchFile = () => fetch("/theme-boot.js", {cache: "no-store"}).then((r) => r.text());
    const text = (n) => {
        const piece = "Der Bericht \u00fcber Z\u00fcrich, Stand M\u00e4rz. ";
        return piece.repeat(Math.ceil(n / piece.length)).slice(0, n);
    };
    (async () => {
        const command = await time(() => invoke("dictation_stop", {}));
        const file = await time(fetchFile);
        const vault = {};
        // Rounds of 1 KiB take about as long as the page's clock step: they are timed in batches too.
        for (const [name, size, rounds, per] of [["1 KiB", 1024, batches, batch], ["1 MiB", 1 << 20, Math.max(2, batches >> 2), 1]]) {
            const plain = text(size);
            const blob = await invoke("vault_seal", {plain, label: "bench"});
            if ((await invoke("vault_open", {blob, label: "bench"})) !== plain) throw new Error("open gave other text");
            const timeRounds = async (step) => {
                for (let i = 0; i < 3; i++) await step();
                const samples = [];
                for (let r = 0; r < rounds; r++) {
                    const start = performance.now();
                    for (let i = 0; i < per; i++) await step();
                    samples.push((performance.now() - start) / per);
                }
                return samples;
            };
            vault[name] = {
                seal: await timeRounds(() => invoke("vault_seal", {plain, label: "bench"})),
                open: await timeRounds(() => invoke("vault_open", {blob, label: "bench"})),
                // The same text carried up to a command that reads and ignores it: what moving the
                // request body costs before any vault work.
                carry: await timeRounds(() => invoke("dictation_stop", {unused: plain})),
            };
        }
        const fileAgain = await time(fetchFile);
        done({command, file, vault, fileAgain});
    })().catch((e) => done({error: String(e)}));
"""


def median(samples):
    ordered = sorted(samples)
    return ordered[len(ordered) // 2]


def summary(samples):
    ordered = sorted(samples)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    return (f"median {pick(0.5) * 1000:8.0f} us   p90 {pick(0.9) * 1000:8.0f} us   "
            f"mean {sum(ordered) / len(ordered) * 1000:8.0f} us")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    desktop = Desktop()
    try:
        session = Session(desktop, extra_env={"BRIMLA_TEST_SYSTEM_BUS_ADDRESS": system_bus(desktop)})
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
    floor = median(result["file"] + result["fileAgain"])
    print(f"vault rounds: 1 KiB in batches of {BATCH}, 1 MiB one by one; floor = the page file's median, "
          f"{floor * 1000:.0f} us")
    for size, steps in result["vault"].items():
        for step in ("seal", "open", "carry"):
            samples = steps[step]
            name = f"vault_{step}" if step != "carry" else "text carried up"
            print(f"{name:15s} {size:6s} {summary(samples)}   {median(samples) / floor:7.2f}x the floor")


if __name__ == "__main__":
    main()
