"""Runs the stand-in Agent for one load answer until SIGTERM.

    standin_load.py KIND TOKEN

KIND: pass, skip, fail (criteria_run_one answers that status), error (answers an error),
nothing (never answers). Prints "PORT PID" once listening; at SIGTERM prints the methods
it was asked, as a JSON list, and ends.
"""

import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from standin_agent import Answer, StandinAgent  # noqa: E402

ANSWERS = {
    "pass": Answer(result={"test_id": "udp_high_load", "status": "pass"}),
    "skip": Answer(result={"test_id": "udp_high_load", "status": "skip"}),
    "fail": Answer(result={"test_id": "udp_high_load", "status": "fail"}),
    "error": Answer(error="iperf3: the load would not start"),
    "nothing": Answer(no_answer=True),
}


def main():
    kind, token = sys.argv[1], sys.argv[2]
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with StandinAgent(token=token, answers={"criteria_run_one": ANSWERS[kind]}) as agent:
        print(agent.port, os.getpid(), flush=True)
        while not stop.wait(0.05):
            pass
        print(json.dumps([r.get("method") for r in agent.requests]), flush=True)


if __name__ == "__main__":
    main()
