#!/usr/bin/python3
"""Times, in the real page, one trivial command's round trip through the command channel and the
router (`dictation_stop`, which only answers null) beside the same page fetching a tiny packed file
through the page scheme: the engine's own custom-scheme round trip with no router behind it. The
difference is what the channel and the router add.

It then times `vault_seal` and `vault_open` of 1 KiB and of 1 MiB of page text (each opening the blob
its seal made), and the same text carried up to a command that ignores it, and sets each against the
tiny page-file fetch, timed again in the same page around the vault rounds so that both see the same
engine and the same load. Each is timed twice: through the page's bridge (`__BRIMLA__.invoke`, which
writes the arguments as JSON and reads the answer as JSON) and as a plain fetch of a body written
beforehand whose answer is only read as text, which leaves out the page's JSON work.

With --bare PROGRAM (the bench's brimla_bare_window) the same rounds run in the bare window, alternating
with the application's in the same run: the same request bodies go up through a custom scheme of another
origin, the same number of answer bytes comes down, and nothing works behind the scheme. That is the
floor of moving those bytes through the engine, and each of the application's rounds is also set against
its own floor. With --sandbox as well, the bare window's web process runs in the engine's sandbox, as the
application's does where it can.

Usage: BRIMLA_EXE=build/debug/brimla bench/command_roundtrip.py [rounds] [--bare PROGRAM [--sandbox]]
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
BIG_BATCH = 4
STEPS = ("seal", "open", "carry", "seal, plain fetch", "open, plain fetch", "carry, plain fetch")

MEASURE = """
    const [batches, batch, bigBatch, bare, done] = arguments;
    const time = async (step, rounds, per) => {
        for (let i = 0; i < 3 * per; i++) await step();  // warm-up
        const samples = [];
        for (let r = 0; r < rounds; r++) {
            const start = performance.now();
            for (let i = 0; i < per; i++) await step();
            samples.push((performance.now() - start) / per);
        }
        return samples;
    };
    const post = (url, body) => fetch(url, {method: "POST", body, cache: "no-store", credentials: "omit"});
    // The bridge's steps in the page, for the bare window: the arguments written as JSON, the answer read
    // as JSON.
    const bridged = async (url, args) => {
        const response = await post(url, JSON.stringify(args));
        const text = await response.text();
        let value;
        try { value = JSON.parse(text); } catch (e) { value = text; }
        if (response.ok) return value;
        throw value;
    };
    const utf8 = (s) => new TextEncoder().encode(s).length;
    const channel = bare ? "bareipc://localhost/" : "ipc://localhost/";
    const invoke = bare ? null : (name, args) => window.__BRIMLA__.invoke(name, args);
    const fetchFile = () => fetch("/theme-boot.js", {cache: "no-store"}).then((r) => r.text());
    const text = (n) => {
        const piece = "Der Bericht \u00fcber Z\u00fcrich, Stand M\u00e4rz. ";
        return piece.repeat(Math.ceil(n / piece.length)).slice(0, n);
    };
    // Where each command's bytes go: the command itself, or, in the bare window, the echo that answers
    // as many bytes as the command would.
    const target = (name, answerBytes) => bare ? channel + "echo?n=" + answerBytes : channel + name;
    const call = (name, answerBytes, args) =>
        bare ? bridged(target(name, answerBytes), args) : invoke(name, args);
    (async () => {
        const command = await time(() => bare ? bridged(channel + "command", {}) : invoke("dictation_stop", {}),
                                   batches, batch);
        const file = await time(fetchFile, batches, batch);
        const vault = {};
        for (const [name, size, rounds, per] of [["1 KiB", 1024, batches, batch],
                                                  ["1 MiB", 1 << 20, Math.max(2, batches >> 2), bigBatch]]) {
            const plain = text(size);
            const plainBytes = utf8(plain);
            const blobLength = 5 + 16 + 1 + 4 * Math.ceil((plainBytes + 16) / 3);
            let blob = "zqs1." + "A".repeat(blobLength - 5);
            if (!bare) {
                blob = await invoke("vault_seal", {plain, label: "bench"});
                if (blob.length !== blobLength) throw new Error("a blob of another length");
                if ((await invoke("vault_open", {blob, label: "bench"})) !== plain) throw new Error("open gave other text");
            }
            const sealArgs = {plain, label: "bench"}, openArgs = {blob, label: "bench"}, carryArgs = {unused: plain};
            const sealAnswer = blobLength + 2, openAnswer = plainBytes + 2, carryAnswer = 4;
            const raw = (name, answerBytes, args) => {
                const url = bare && name === "dictation_stop" ? channel + "command" : target(name, answerBytes);
                const body = JSON.stringify(args);
                return () => post(url, body).then((r) => r.text());
            };
            vault[name] = {
                seal: await time(() => call("vault_seal", sealAnswer, sealArgs), rounds, per),
                open: await time(() => call("vault_open", openAnswer, openArgs), rounds, per),
                // The same text carried up to a command that reads and ignores it: what moving the
                // request body costs before any vault work.
                carry: await time(() => bare ? bridged(channel + "command", carryArgs)
                                             : invoke("dictation_stop", carryArgs), rounds, per),
                "seal, plain fetch": await time(raw("vault_seal", sealAnswer, sealArgs), rounds, per),
                "open, plain fetch": await time(raw("vault_open", openAnswer, openArgs), rounds, per),
                "carry, plain fetch": await time(raw("dictation_stop", carryAnswer, carryArgs), rounds, per),
            };
        }
        const fileAgain = await time(fetchFile, batches, batch);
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


def application_session(desktop):
    return Session(desktop, extra_env={"BRIMLA_TEST_SYSTEM_BUS_ADDRESS": system_bus(desktop)})


def measure(session, rounds, bare):
    session._call("POST", f"/session/{session.id}/timeouts", {"script": 600000})
    result = session.execute_async(MEASURE, max(1, rounds // BATCH), BATCH, BIG_BATCH, bare)
    if "error" in result:
        sys.exit(f"measurement failed: {result['error']}")
    return result


def merge(results):
    """One result whose sample lists hold every pass's samples."""
    merged = {"command": [], "file": [], "fileAgain": [], "vault": {}}
    for result in results:
        for key in ("command", "file", "fileAgain"):
            merged[key] += result[key]
        for size, steps in result["vault"].items():
            for step, samples in steps.items():
                merged["vault"].setdefault(size, {}).setdefault(step, []).extend(samples)
    return merged


def report(result, floor_result=None):
    floor = median(result["file"] + result["fileAgain"])
    print(f"command dictation_stop  {summary(result['command'])}")
    print(f"page file theme-boot.js {summary(result['file'] + result['fileAgain'])}")
    if floor_result:
        bare_floor = median(floor_result["file"] + floor_result["fileAgain"])
        print(f"bare window: command    {summary(floor_result['command'])}   "
              f"application {median(result['command']) / median(floor_result['command']):5.2f}x")
        print(f"bare window: tiny file  {summary(floor_result['file'] + floor_result['fileAgain'])}")
    print(f"vault rounds: 1 KiB in batches of {BATCH}, 1 MiB in batches of {BIG_BATCH}; "
          f"floor = the page file's median, {floor * 1000:.0f} us")
    for size in ("1 KiB", "1 MiB"):
        for step in STEPS:
            samples = result["vault"][size][step]
            name = f"vault_{step}" if not step.startswith("carry") else "text carried up" + step[5:]
            line = f"{name:30s} {size:6s} {summary(samples)}   {median(samples) / floor:7.2f}x the tiny fetch"
            if floor_result:
                same = median(floor_result["vault"][size][step])
                line += f"   bare {same * 1000:7.0f} us   {median(samples) / same:5.2f}x the same bytes' floor"
            print(line)


def main():
    arguments = sys.argv[1:]
    bare = None
    if "--bare" in arguments:
        at = arguments.index("--bare")
        bare = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    bare_args = []
    if "--sandbox" in arguments:
        arguments.remove("--sandbox")
        bare_args.append("--sandbox")
    rounds = int(arguments[0]) if arguments else 2000
    own = Desktop()
    floor_desktop = Desktop() if bare else None
    try:
        session = application_session(own)
        floor_session = Session(floor_desktop, exe=bare, args=bare_args) if bare else None
        try:
            if not bare:
                result = measure(session, rounds, False)
                print(f"{rounds} sequential round trips each, from the page, timed in batches")
                report(result)
                return
            # Alternating passes, so that both programs see the same load on the machine.
            mine, theirs = [], []
            for _ in range(2):
                mine.append(measure(session, rounds, False))
                theirs.append(measure(floor_session, rounds, True))
            print(f"{rounds} sequential round trips each, from the page, timed in batches, in two passes "
                  f"alternating with the bare window")
            report(merge(mine), merge(theirs))
        finally:
            session.close()
            if floor_session:
                floor_session.close()
    finally:
        own.close()
        if floor_desktop:
            floor_desktop.close()


if __name__ == "__main__":
    main()
