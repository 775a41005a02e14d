"""The 2.5-second polling in the real window: only the live view on screen refreshes."""
import pytest

from page_helpers import RECORDER, agent_config, js, open_view, wait_js

# Stands in for every view's refresh function, found by the name the page looks up.
STAND_INS = """
window.__refreshed = [];
for (const name of Object.values(VIEWS).filter(Boolean)) {
  window[name] = function () { window.__refreshed.push(name); };
}
"""

CONSOLE = {"role": "console"}


@pytest.mark.parametrize("config, view, refreshed, calls", [
    pytest.param(None, None, [], [], id="role-chooser"),
    pytest.param(agent_config(), "settings", [], [], id="agent-settings"),
    # A Console's tick reads its link status for the sidebar foot on every view but the
    # Connection view, whose own refresh writes the foot.
    pytest.param(CONSOLE, "settings", [], ["console_status"], id="console-settings"),
    pytest.param(agent_config(), "agent-radios", [], [], id="agent-radios"),
    pytest.param(CONSOLE, "baseline", [], ["console_status"], id="console-baseline"),
    pytest.param(agent_config(), "agent-status", ["refreshAgentStatus"], [], id="agent-status"),
    pytest.param(agent_config(), "agent-live", ["refreshAgentLive"], [], id="agent-live"),
    pytest.param(CONSOLE, "console-connection", ["refreshConsoleStatus"], [], id="console-connection"),
    pytest.param(CONSOLE, "live", ["refreshLive"], ["console_status"], id="console-live"),
    # The overview's tick only reads the throughput, from the paired Agent.
    pytest.param(CONSOLE, "overview", [], ["console_status", "remote_measure_snapshot"], id="console-overview"),
])
def test_each_tick_refreshes_only_a_live_view(pages, config, view, refreshed, calls):
    s = pages.start(config)
    s.execute(RECORDER + STAND_INS)
    if view:
        open_view(s, view)
    # Opening the view called its stand-in at once; count from here.
    s.execute("window.__calls = []; window.__refreshed = []; window.__ticks = 0;")
    wait_js(s, "window.__ticks >= 1")
    ticks, got_refreshed, got_calls = js(s, "[window.__ticks, window.__refreshed.slice(), window.__calls.slice()]")
    assert got_refreshed == refreshed * ticks
    assert got_calls == calls * ticks
