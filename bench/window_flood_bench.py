"""Event flood benchmark: a stand-in Agent sends a paired Console ~2 million 200-byte
events in 40 s. Measures the resident memory of the Console (the program) and of its page
process (WebKitWebProcess) before, during (peak) and after the flood, and the time one
`app_version` call from the page takes when made in the middle of it.

    cmake --build <dir> --target bench_window_flood
    FLOOD_EVENTS=2000000 FLOOD_SECONDS=40 (the defaults) tune the flood.
"""
import json
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import harness  # noqa: E402
from standin_agent import StandinAgent  # noqa: E402

TOKEN = "0123456789ab"
EVENTS = int(os.environ.get("FLOOD_EVENTS", "2000000"))
SECONDS = float(os.environ.get("FLOOD_SECONDS", "40"))
SETTLE_SECONDS = 5
SAMPLE_SECONDS = 0.5
# {"event": "flood", "data": {"pad": "…"}} is 200 bytes with this pad.
PAD = "x" * 161
CALL_LIMIT_SECONDS = 600

TIMED_CALL = ("const done = arguments[0]; const t0 = performance.now();"
              "window.__BRIDGE__.invokeCommand('app_version', {}).then("
              "  (v) => done({ok: v, ms: performance.now() - t0}), (e) => done({error: String(e), ms: performance.now() - t0}));")


def page_process(pid):
    for child in harness.descendants(pid):
        with open(f"/proc/{child}/comm") as f:
            if f.read().startswith("WebKitWebProces"):
                return child
    raise RuntimeError("no page process")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    with StandinAgent(token=TOKEN) as agent:
        root = tempfile.mkdtemp(prefix="rirazoduz-flood-")
        dirs = harness.SessionDirs(root)
        # A Console as its users run it: it pairs at start-up and shows its Connection view.
        with open(dirs.config_path(), "w") as f:
            json.dump({"role": "console", "console_agent_addr": "127.0.0.1", "console_agent_port": agent.port,
                       "console_pair_token": TOKEN}, f)
        session = harness.Session(dirs, stderr_path=os.path.join(root, "stderr"))
        try:
            session.call("POST", "/timeouts", {"script": CALL_LIMIT_SECONDS * 1000})
            harness.wait_until(lambda: session.invoke("console_status")["connected"], "the Console to pair")
            console, page = session.pid(), page_process(session.pid())
            time.sleep(SETTLE_SECONDS)
            before = (rss_mib(console), rss_mib(page))

            started = time.monotonic()
            flood = agent.flood_events("flood", {"pad": PAD}, EVENTS, per_second=EVENTS / SECONDS)
            call = {}

            def timed_call():
                time.sleep(SECONDS / 2)
                call.update(session.driver.request("POST", f"/session/{session.id}/execute/async",
                                                   {"script": TIMED_CALL, "args": []}, timeout=CALL_LIMIT_SECONDS))

            caller = threading.Thread(target=timed_call)
            caller.start()
            peak = list(before)
            series = []
            while not flood.done():
                now = (rss_mib(console), rss_mib(page))
                peak = [max(peak[0], now[0]), max(peak[1], now[1])]
                series.append((time.monotonic() - started, *now))
                time.sleep(SAMPLE_SECONDS)
            sent = flood.result()
            flood_seconds = time.monotonic() - started
            end_of_flood = (rss_mib(console), rss_mib(page))
            caller.join(CALL_LIMIT_SECONDS)
            time.sleep(SETTLE_SECONDS)
            after = (rss_mib(console), rss_mib(page))
            with open(os.path.join(root, "stderr"), encoding="utf-8") as f:
                drop_lines = [line for line in f if "dropped" in line]
        finally:
            session.close()
            dirs.remove()

    print(f"flood: {sent} events of 200 bytes in {flood_seconds:.1f} s ({sent / flood_seconds:,.0f}/s)")
    print(f"{'':18s}{'before':>10s}{'peak':>10s}{'at end':>10s}{'after':>10s}   (RSS, MiB)")
    for i, name in enumerate(("Console", "page process")):
        print(f"{name:18s}{before[i]:10.0f}{peak[i]:10.0f}{end_of_flood[i]:10.0f}{after[i]:10.0f}")
    if "ok" in call:
        print(f"app_version mid-flood: {call['ms']:.0f} ms")
    else:
        print(f"app_version mid-flood: {call}")
    if os.environ.get("FLOOD_SERIES"):
        for t, c, p in series[::4]:
            print(f"  {t:5.1f} s   Console {c:6.0f}   page {p:6.0f}")
    print(f"drop lines on standard error: {len(drop_lines)}"
          + (f", last: {drop_lines[-1].strip()}" if drop_lines else ""))


if __name__ == "__main__":
    main()
