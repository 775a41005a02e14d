"""Window benchmark: RirazOduz against WebKitGTK's MiniBrowser showing the same
index.html, both driven by WebKitWebDriver the same way.

Measures, per program: time from a new session to document.readyState "complete",
the summed PSS of the program's whole process tree once the page has settled, and
(RirazOduz only) bridge round trips per second for app_version.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import harness  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
UI_INDEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "index.html")
RUNS = int(os.environ.get("WINDOW_BENCH_RUNS", "5"))
SETTLE_SECONDS = 3


def tree(pid):
    out = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    out += tree(int(child))
        except FileNotFoundError:
            pass
    return out


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wait_complete(session):
    def done():
        try:
            return session.execute("return document.readyState") == "complete"
        except harness.WebDriverError:
            return False
    harness.wait_until(done, "readyState complete", interval=0.005)


def one_run(program):
    start = time.monotonic()
    session = harness.Session(program=program, wait_for_bridge=False)
    if program == MINIBROWSER:
        session.call("POST", "/url", {"url": "file://" + os.path.abspath(UI_INDEX)})
    wait_complete(session)
    ready = time.monotonic() - start
    time.sleep(SETTLE_SECONDS)
    pss = pss_kib(session.pid())
    rate = None
    if program != MINIBROWSER:
        rate = session.execute_async(
            "const done = arguments[0]; const n = 2000; const t0 = performance.now();"
            "(async () => { for (let i = 0; i < n; i++) await window.__BRIDGE__.invokeCommand('app_version', {});"
            "  done(n / ((performance.now() - t0) / 1000)); })();")
    session.close()
    return ready, pss, rate


def main():
    program = harness.PROGRAM or os.path.join(os.getcwd(), "rirazoduz")
    results = {}
    for name, path in (("RirazOduz", program), ("MiniBrowser", MINIBROWSER)):
        one_run(path)  # warm caches
        runs = [one_run(path) for _ in range(RUNS)]
        results[name] = runs
    for name, runs in results.items():
        ready = statistics.median(r[0] for r in runs) * 1000
        pss = statistics.median(r[1] for r in runs) / 1024
        line = f"{name:12s} ready {ready:7.1f} ms   PSS {pss:7.1f} MiB"
        if runs[0][2] is not None:
            line += f"   bridge {statistics.median(r[2] for r in runs):8.0f} calls/s"
        print(line)
    ours, theirs = results["RirazOduz"], results["MiniBrowser"]
    print(f"ratio ready {statistics.median(r[0] for r in ours) / statistics.median(r[0] for r in theirs):.2f}x   "
          f"PSS {statistics.median(r[1] for r in ours) / statistics.median(r[1] for r in theirs):.2f}x")


if __name__ == "__main__":
    main()
