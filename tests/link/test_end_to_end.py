"""An Agent and a Console, each a host of the back end with its own data directory and the
fake outside tools, paired over loopback."""

import pytest

from link_host import LinkHost, config
from standin_agent import free_port

TOKEN = "e2e0e2e0e2e0"


@pytest.fixture
def pair():
    port = free_port()
    agent = LinkHost(config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=port,
                            agent_pair_token=TOKEN), fakes=True)
    agent.poll("agent_status", lambda s: s["listening"])
    console = LinkHost(config(role="console", console_agent_addr="127.0.0.1", console_agent_port=port,
                              console_pair_token=TOKEN), fakes=True)
    yield agent, console
    console.close()
    agent.close()


def test_console_drives_the_agent(pair):
    agent, console = pair
    # The start-up reconnect pairs without a command.
    console.poll("console_status", lambda s: s["connected"])
    agent.poll("agent_status", lambda s: s["connected_consoles"] == 1)
    assert console.call("remote_platform_info") == {"arch": "x86_64", "linux": True, "os": "linux"}

    made = console.call("remote_stations_create_batch",
                        {"req": {"radio_iface": "wlan0", "count": 2, "ssid": "lab"}})
    assert len(made) == 2 and list(made[0].keys()) == sorted(made[0].keys())
    assert sorted(s["id"] for s in agent.call("stations_list")) == sorted(s["id"] for s in made)
    assert console.error("remote_stations_create_batch", {"req": {"count": 1}}) == 'missing key "radio_iface"'

    result = console.call("remote_criteria_run_one", {"testId": "basic_association"}, timeout=120)
    assert result["test_id"] == "basic_association"
    stored = [r for r in agent.call("criteria_results") if r["test_id"] == "basic_association"]
    assert stored and stored[0]["status"] == result["status"]

    assert console.call("console_disconnect") is None
    agent.poll("agent_status", lambda s: s["connected_consoles"] == 0)
    assert console.call("console_connect")["connected"] is True
    agent.poll("agent_status", lambda s: s["connected_consoles"] == 1)
    assert console.call("remote_ping") == "pong"
    assert TOKEN not in agent.stderr() and TOKEN not in console.stderr()


def test_rotation_drops_the_console(pair):
    agent, console = pair
    console.poll("console_status", lambda s: s["connected"])
    agent.call("pair_token_rotate")
    status = console.poll("console_status", lambda s: not s["connected"])
    assert status["last_error"] == "reader closed"
    assert console.error("console_connect").endswith(": HTTP error: 401 Unauthorized")
