"""The Agent's Status, Radios and Live views against the program's own back end."""
import re
import socket

import pytest

from views_helpers import (HOSTILE, IW_NONE, RECORDER, TOKEN, agent_config, chips, empty_state, foot, harness, js,
                           no_injected_markup, open_view, table_rows, texts, toasts, upgrade, wait_js, wait_texts,
                           wait_toast)


def lan_text(s):
    # The test namespace has only loopback, which the list leaves out.
    ips = s.invoke("agent_lan_ips")
    return "  ·  ".join(ips) if ips else "(no LAN IPs)"


def test_status_shows_the_server_its_addresses_and_the_pins(rig):
    port = harness.free_port()
    s = rig.start(agent_config(port))
    shown = wait_texts(s, {"ag-listen": "Yes", "ag-bound": f"127.0.0.1:{port}", "ag-consoles": "0",
                           "ag-radios": "2", "ag-radios-sub": "2 present · 0 mock", "ag-ips": lan_text(s),
                           "ag-port": str(port), "ag-token": TOKEN})
    assert re.fullmatch(r"\d+s", texts(s, "ag-up")[0]), shown
    assert foot(s) == ["rig-dot ok", "Agent · 0 pins"]

    # The poll tick follows the Consoles as they come and go.
    first = upgrade(port)
    harness.wait_until(lambda: foot(s) == ["rig-dot ok", "Agent · 1 pin"], "one pin")
    second = upgrade(port)
    harness.wait_until(lambda: foot(s) == ["rig-dot ok", "Agent · 2 pins"], "two pins")
    assert texts(s, "ag-consoles") == ["2"]
    second.close()
    harness.wait_until(lambda: foot(s) == ["rig-dot ok", "Agent · 1 pin"], "back to one pin")
    first.close()
    assert toasts(s) == []


def test_an_agent_that_could_not_bind_says_so(rig):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        s = rig.start(agent_config(port))
        wait_js(s, "document.getElementById('ag-listen').textContent === 'No'")
        note = texts(s, "ag-bound")[0]
        assert note.startswith(f"bind 127.0.0.1:{port}: ") and "in use" in note, note
        assert texts(s, "ag-up", "ag-consoles") == ["—", "0"]
        assert foot(s) == ["rig-dot err", "Agent · not listening"]


def test_rotation_from_the_status_view_asks_first(rig):
    s = rig.start(agent_config())
    wait_texts(s, {"ag-token": TOKEN})
    s.execute(RECORDER)

    s.click("#v-agent-status [data-action='rotate-token']")
    assert "pair again" in s.wait_for_alert()
    s.dismiss_alert()
    # A declined question calls nothing and says nothing.
    assert js(s, "window.__calls.includes('pair_token_rotate')") is False
    assert texts(s, "ag-token") == [TOKEN] and toasts(s) == []

    s.click("#v-agent-status [data-action='rotate-token']")
    s.wait_for_alert()
    s.accept_alert()
    token = wait_toast(s, "New pair token")["body"]
    assert re.fullmatch(r"[0-9a-f]{12}", token) and token != TOKEN
    wait_texts(s, {"ag-token": token})


# `iw dev` prints what the test wrote into iw-dev.txt (nothing while it has written nothing).
IW_FROM_FILE = 'cat "$RIRAZODUZ_FAKE_DIR/iw-dev.txt" 2>/dev/null\n'


@pytest.mark.parametrize("listing, rows", [
    pytest.param("", [], id="no-radios"),
    pytest.param("phy#0\n\tInterface wlan0\nphy#1\n\tInterface wlan1\n",
                 [["wlan0", "–", "–", "–", "no", "no", "present"], ["wlan1", "–", "–", "–", "no", "no", "present"]],
                 id="two-radios"),
    pytest.param(f"phy#0\n\tInterface {HOSTILE}\n", [[HOSTILE, "–", "–", "–", "no", "no", "present"]], id="hostile"),
])
def test_radios_view_lists_what_iw_reports(rig, listing, rows):
    s = rig.start(agent_config(), iw=IW_FROM_FILE)
    (s.fakes / "iw-dev.txt").write_text(listing)
    open_view(s, "agent-radios")
    if not rows:
        assert harness.wait_until(lambda: empty_state(s, "#ag-radios-table"), "the empty state") == \
            ["No radios detected", "Plug in an MT7925 PCIe card on the Agent and refresh."]
    else:
        harness.wait_until(lambda: table_rows(s, "#ag-radios-table") == rows, f"the rows {rows}")
        assert chips(s, "#ag-radios-table tbody tr:first-child") == \
            [["chip neutral", "no"], ["chip neutral", "no"], ["chip ok", "present"]]
    # The back end runs on Linux: no banner.
    assert js(s, "document.getElementById('platform-banner-agent').innerHTML") == ""
    assert no_injected_markup(s)


def test_radios_refresh_lists_again_while_none_were_found(rig):
    s = rig.start(agent_config(), iw=IW_FROM_FILE)
    open_view(s, "agent-radios")
    harness.wait_until(lambda: empty_state(s, "#ag-radios-table"), "the empty state")
    (s.fakes / "iw-dev.txt").write_text("phy#0\n\tInterface wlan5\n")
    s.click("#v-agent-radios .view-head [data-action='agent-radios-refresh']")
    harness.wait_until(lambda: table_rows(s, "#ag-radios-table") == [["wlan5", "–", "–", "–", "no", "no", "present"]],
                       "the new radio")


def bar_heights(s, css):
    return js(s, "[...document.querySelectorAll(arguments[0] + ' > span')].map((b) => b.style.height)", css)


def test_live_view_follows_stations_traffic_and_the_test_run(rig):
    s = rig.start(agent_config(), iw=IW_NONE)
    open_view(s, "agent-live")
    wait_texts(s, {"agl-agg": "0.0", "agl-sta": "0", "agl-mon": "off", "agl-test": "idle"})

    s.invoke("stations_create_batch", {"req": {"radio_iface": "wlan0", "count": 3, "ssid": "Lab"}})
    s.invoke("traffic_start", {"cfg": {"proto": "udp", "target_host": "127.0.0.1", "target_port": 5201}})
    s.invoke("tests_run", {"testId": "tput_udp_dl"})
    wait_texts(s, {"agl-agg": "0.0", "agl-sta": "3", "agl-mon": "on", "agl-test": "running"})

    s.invoke("traffic_stop")
    s.invoke("tests_cancel")
    wait_texts(s, {"agl-mon": "off", "agl-test": "cancelled"})
    # One bar per refresh; a history of zeros stays flat (the scale never drops below 1).
    heights = bar_heights(s, "#agl-spark")
    assert len(heights) >= 3 and set(heights) == {"0%"}, heights
    assert js(s, "state.agentLiveHistory.length") == len(heights)
