"""Answers that reach the page long after its call, with the page idle meanwhile: the
engine lets go of the script context it handed the shell with the call once that has
gone unused for a while, and the window must live through every such answer, with the
JavaScript collector forced on in its processes and without."""
import concurrent.futures
import json
import os
import sys

import harness

sys.path.insert(0, os.path.join(harness.TESTS_DIR, "support"))
from standin_agent import Answer, StandinAgent  # noqa: E402

TOKEN = "0123456789ab"
# Past the engine's idle release of its shared context, inside the 20 s limit of a
# remote call.
ANSWER_DELAY_SECONDS = 15
WINDOWS_PER_SETTING = 3
# One late answer per round, each from another remote command, with a text of its own
# holding characters outside Latin-1 (the answer's text mattered too).
# Long texts (past 100,000 characters) as real answers are: a report, a run's results.
LONG_NOTE = "p95 ≤ 5 ms · jitter ≤ 1 ms — stable; " * 3000
LATE = [
    ("platform_info", {"linux": True, "os": "Lab rig · 6 GHz ≤ 320 MHz — Wi-Fi 7", "notes": LONG_NOTE}),
    ("radios_list", [{"iface": f"wlan{i}", "notes": f"radio {i} · MLO ≤ 2 links — " + LONG_NOTE[:2000]}
                     for i in range(60)]),
    ("stations_list", [{"id": f"s{i}", "last_error": "assoc ≤ 3 s — retry · backoff " * 40} for i in range(120)]),
    ("traffic_status", {"state": "idle — no flows", "note": "≤ 0 Mbps · " * 12000}),
    ("measure_snapshot", {"per_station": [{"station_id": "—" * 30 + str(i), "mbps": i} for i in range(3000)],
                          "note": "p95 ≤ 5 ms · jitter — stable"}),
    ("tests_active", {"test_id": "lat · p95 ≤ 5 ms — floor", "status": "running", "log": LONG_NOTE}),
]
ROUNDS = len(LATE)
QUICK_CALLS = ("const done = arguments[0];"
               "Promise.all(Array.from({length: 40}, () => window.__BRIDGE__.invokeCommand('app_version', {})))"
               ".then(done, (e) => done(String(e)));")
FORCED_COLLECTOR = {"JSC_collectContinuously": "true"}


def web_process_environments(pid):
    """The environment of each page process under the program."""
    found = []
    for child in harness.descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{child}/environ", "rb") as f:
                found.append(dict(e.split("=", 1) for e in f.read().decode(errors="replace").split("\0") if "=" in e))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def one_window(root, env, agent):
    """Runs ROUNDS late answers in one fresh window; gives what went wrong, or None."""
    driver = harness.Driver(harness.display())
    session = None
    try:
        dirs = harness.SessionDirs(root)
        # No role yet: the page shows the role chooser, which polls nothing, so nothing
        # else crosses the bridge while an answer is awaited.
        with open(dirs.config_path(), "w") as f:
            json.dump({"console_agent_addr": "127.0.0.1", "console_agent_port": agent.port,
                       "console_pair_token": TOKEN}, f)
        session = harness.Session(dirs, env=env, driver=driver)
        for key, value in env.items():
            envs = web_process_environments(session.pid())
            if not envs or any(e.get(key) != value for e in envs):
                return f"{key}={value} did not reach the page process: {envs and [e.get(key) for e in envs]}"
        if session.invoke("console_connect")["connected"] is not True:
            return "the Console did not pair"
        for n, (method, result) in enumerate(LATE, 1):
            try:
                out = session.invoke_raw("remote_" + method)
                if out != {"ok": True, "value": result}:
                    return f"round {n}: {method}: {out}"
                # Quick calls right after a late answer, as a page that shows a result does.
                burst = session.execute_async(QUICK_CALLS)
                if burst != ["0.1.0"] * 40:
                    return f"round {n}: quick calls: {burst}"
            except (harness.WebDriverError, OSError) as e:
                alive = "running" if session.program_running() else "gone"
                return f"round {n}: {method}: {type(e).__name__}: {e} (program {alive})"
        return None
    finally:
        if session:
            session.close()
        driver.stop()


def test_every_window_survives_answers_that_come_late(tmp_path):
    answers = {method: Answer(result=result, delay=ANSWER_DELAY_SECONDS) for method, result in LATE}
    with StandinAgent(token=TOKEN, answers=answers) as agent:
        windows = [(f"{label}-{i}", env) for label, env in (("collector-forced", FORCED_COLLECTOR), ("plain", {}))
                   for i in range(WINDOWS_PER_SETTING)]
        with concurrent.futures.ThreadPoolExecutor(len(windows)) as pool:
            outcomes = {name: pool.submit(one_window, str(tmp_path / name), env, agent) for name, env in windows}
            failures = {name: f.result() for name, f in outcomes.items() if f.result() is not None}
    assert not failures, "\n".join(f"{name}: {why}" for name, why in sorted(failures.items()))
    assert len(agent.requests) == len(windows) * ROUNDS
