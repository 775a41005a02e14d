"""An Agent and a Console instance of the program on loopback, each with its own data
directory and window: the operator drives the Agent from the Console's page, and the
Agent's own page follows."""
import pytest

from views_helpers import (TOKEN, Rig, agent_config, foot, harness, js, open_view, stored_config, table_rows, texts,
                           type_into, wait_texts, wait_toast)


@pytest.fixture
def pair(tmp_path):
    # WebKitWebDriver runs one session at a time: the Agent's window gets a driver of its own.
    second = harness.Driver(harness.display())
    rig = Rig(tmp_path)
    try:
        port = harness.free_port()
        agent = rig.start(agent_config(port), name="agent", driver=second)
        console = rig.start({"role": "console"}, name="console")
        yield agent, console, port
    finally:
        rig.close()
        second.stop()


def test_the_console_drives_the_agent_and_the_agent_sees_it(pair):
    agent, console, port = pair
    target = f"127.0.0.1:{port}"
    open_view(agent, "agent-live")
    wait_texts(agent, {"agl-sta": "0", "agl-mon": "off"})

    # Connection: the target is stored and the link comes up.
    type_into(console, "#con-addr", "127.0.0.1")
    type_into(console, "#con-port", str(port))
    type_into(console, "#con-token", TOKEN)
    console.click("#v-console-connection [data-action='console-connect']")
    wait_toast(console, f"Connected to {target}")
    wait_texts(console, {"con-chip": "connected", "cs-target": target})
    assert foot(console) == ["rig-dot ok", f"Console · {target}"]
    assert [stored_config(console)[k] for k in ("console_agent_addr", "console_agent_port", "console_pair_token")] == \
        ["127.0.0.1", port, TOKEN]

    # Overview: the Agent's radios, from its own iw.
    open_view(console, "overview")
    wait_texts(console, {"ov-radio-count": "2", "ov-radio-sub": "2 present · 0 mock", "ov-sta-count": "0",
                         "ov-test-sub": "idle"})
    assert table_rows(console, "#ov-radios") == [["wlan0", "–", "–", "–", "no", "no", "present"],
                                                 ["wlan1", "–", "–", "–", "no", "no", "present"]]
    assert js(console, "document.getElementById('platform-banner').innerHTML") == ""

    # Client Simulator: the stations are made on the Agent, whose Live view counts them.
    open_view(console, "stations")
    type_into(console, "#sta-count", "2")
    console.click("#v-stations [data-action='stations-create']")
    wait_toast(console, "2 STAs staged")
    harness.wait_until(lambda: [r[:3] for r in table_rows(console, "#sta-table")] == [
        ["02:00:00:00:00:01", "ro_sta_00", "RirazOduz-Test"], ["02:00:00:00:01:01", "ro_sta_01", "RirazOduz-Test"]],
        "the Agent's stations")
    wait_texts(agent, {"agl-sta": "2"})

    console.click("#v-stations [data-action='stations-destroy']")
    console.wait_for_alert()
    console.accept_alert()
    wait_toast(console, "2 destroyed")
    wait_texts(agent, {"agl-sta": "0"})

    # Traffic: the Agent's traffic state follows Start and Stop.
    open_view(console, "traffic")
    console.click("#v-traffic [data-action='traffic-start']")
    wait_toast(console, "Traffic started")
    wait_texts(agent, {"agl-mon": "on"})
    console.click("#v-traffic [data-action='traffic-stop']")
    wait_toast(console, "Traffic stopped")
    wait_texts(agent, {"agl-mon": "off"})

    # Live Dashboard: polled from the Agent.
    open_view(console, "live")
    harness.wait_until(lambda: js(console, "state.liveHistory.length") >= 2, "two polled snapshots")
    assert texts(console, "lv-agg", "lv-loss") == ["0.0", "0.00"]

    # The Agent's Status view counts the one Console.
    open_view(agent, "agent-status")
    wait_texts(agent, {"ag-consoles": "1", "ag-listen": "Yes"})
    assert foot(agent) == ["rig-dot ok", "Agent · 1 pin"]
