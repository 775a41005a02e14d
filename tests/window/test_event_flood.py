"""A paired Agent that floods its Console with events: what waits for the page stays
bounded, the rest is dropped and said so on standard error, and the page's own calls
still answer."""
import json
import os
import re
import sys

import harness

sys.path.insert(0, os.path.join(harness.TESTS_DIR, "support"))
from standin_agent import StandinAgent  # noqa: E402

TOKEN = "0123456789ab"
WAITING_LIMIT = 1024
# Far more a second than a page takes, for long enough to call the page meanwhile.
FLOOD_EVENTS = 400_000
FLOOD_PER_SECOND = 50_000
DROP_LINE = re.compile(r"\[console\] the page is not keeping up \u2014 dropped (\d+) events")

PAGE_EVENTS = ("const done = arguments[0];"
               "window.webkit.messageHandlers.rirazoduz.postMessage({kind: 'page-events', name: '', args: ''})"
               ".then((text) => done(JSON.parse(text)), (e) => done('rejected: ' + e));")


def page_events(session):
    """How the events to the page stand: {"waiting", "most_waiting", "dropped"}."""
    state = session.execute_async(PAGE_EVENTS)
    assert isinstance(state, dict), state
    return state


def dropped_per_line(session):
    with open(session.stderr_path, encoding="utf-8") as f:
        return [int(m.group(1)) for m in map(DROP_LINE.fullmatch, f.read().splitlines()) if m]


def test_a_flood_of_events_waits_bounded_and_the_page_still_answers(tmp_path):
    with StandinAgent(token=TOKEN) as agent:
        dirs = harness.SessionDirs(str(tmp_path / "rig"))
        with open(dirs.config_path(), "w") as f:
            json.dump({"console_agent_addr": "127.0.0.1", "console_agent_port": agent.port,
                       "console_pair_token": TOKEN}, f)
        with harness.Session(dirs, stderr_path=str(tmp_path / "stderr")) as session:
            assert session.invoke("console_connect")["connected"] is True
            session.execute("window.__taken = 0;"
                            "window.addEventListener('rirazoduz-event', () => { window.__taken += 1; });")
            # 200-byte frames, as in a real flood.
            flood = agent.flood_events("flood", {"pad": "x" * 161}, FLOOD_EVENTS, per_second=FLOOD_PER_SECOND)
            try:
                harness.wait_until(lambda: dropped_per_line(session), "a line about dropped events")
                # A call made while the flood goes on completes.
                assert session.invoke("app_version") == "0.1.0"
                during = page_events(session)
                assert not flood.done(), "the flood ended before the page was called"
                assert during["dropped"] > 0 and during["most_waiting"] <= WAITING_LIMIT, during
            except BaseException:
                flood.cancel()
                raise
            assert flood.result(timeout=120) == FLOOD_EVENTS

            # Every admitted event reaches the page; the lines count every drop.
            harness.wait_until(lambda: page_events(session)["waiting"] == 0, "the waiting events to be taken")
            after = page_events(session)
            assert after["most_waiting"] == WAITING_LIMIT
            harness.wait_until(lambda: sum(dropped_per_line(session)) == after["dropped"],
                               "the lines to count every dropped event")
            assert session.execute("return window.__taken") + after["dropped"] == FLOOD_EVENTS
            assert session.invoke("app_version") == "0.1.0"
