"""The Console's Connection view and its rig views against a stand-in Agent that serves
hostile and edge records."""
import re

import pytest

from views_helpers import (HOSTILE, RECORDER, TOKEN, chips, empty_state, foot, harness, js, no_injected_markup,
                           open_view, stored_config, table_rows, texts, toasts, type_into, wait_js, wait_texts,
                           wait_toast)
from standin_agent import Answer, StandinAgent  # noqa: E402 (tests/support, on the path of views_helpers)

# Text fields holding markup; booleans, counts and rates sent as strings, null, NaN or
# left out; a record that is no object at all.
RADIOS = [
    {"iface": HOSTILE, "phy": "phy0", "driver": HOSTILE, "chipset": "", "bands": [HOSTILE, "5"], "mimo": HOSTILE,
     "max_channel_mhz": "12", "mlo": "true", "monitor_capable": 1, "injection_capable": False, "present": "true",
     "notes": HOSTILE},
    {"iface": "wlan1", "phy": "phy1", "driver": "mt7925e", "chipset": "MT7925", "bands": [], "mimo": None, "mlo": True,
     "monitor_capable": True, "present": True},
    {},
    "not a radio",
]
RADIO_ROWS = [
    [HOSTILE, HOSTILE, f"{HOSTILE}, 5", HOSTILE, "no", "no", "mock"],
    ["wlan1", "MT7925", "–", "–", "MLO", "yes", "present"],
    ["–", "–", "–", "–", "no", "no", "mock"],
    ["–", "–", "–", "–", "no", "no", "mock"],
]
STATIONS = [
    {"id": HOSTILE, "iface": HOSTILE, "mac": HOSTILE, "associated": "true", "ssid": HOSTILE, "rssi_dbm": "NaN",
     "mcs": True, "link_mbps": "12", "last_error": HOSTILE},
    {"id": "2b", "iface": "ro_sta_01", "mac": "02:00:00:00:01:01", "associated": True, "ssid": None, "rssi_dbm": -61,
     "mcs": 9, "link_mbps": None, "last_error": None},
]
STATION_ROWS = [
    [HOSTILE, HOSTILE, HOSTILE, "idle", "–", "–", "12 Mbps", HOSTILE],
    ["02:00:00:00:01:01", "ro_sta_01", "–", "assoc", "-61 dBm", "9", "–", ""],
]
SNAPSHOT = {"timestamp": "x", "aggregate_mbps": "12", "loss_pct": None, "latency_p95_ms": 0, "jitter_ms": "NaN",
            "per_station": [{"station_id": HOSTILE, "mbps": "1.5", "rssi_dbm": None, "mcs": False, "loss_pct": "x"},
                            {"station_id": "0123456789", "mbps": 0, "rssi_dbm": -40, "mcs": 11, "loss_pct": 0.125}]}
PER_STATION_ROWS = [[HOSTILE[:8], "1.5", "–", "–", "–"], ["01234567", "0.0", "-40 dBm", "11", "0.13"]]

HOSTILE_AGENT = {
    "platform_info": Answer(result={"linux": False, "os": HOSTILE}),
    "radios_list": Answer(result=RADIOS),
    "stations_list": Answer(result=STATIONS),
    "measure_snapshot": Answer(result=SNAPSHOT),
    "tests_active": Answer(result={"test_id": HOSTILE, "status": "running"}),
    "stations_create_batch": Answer(error=HOSTILE),
    "traffic_start": Answer(error=HOSTILE),
}


@pytest.fixture
def agent():
    with StandinAgent(token=TOKEN, answers={"ping": Answer(result="pong")}) as a:
        yield a


def console_config(agent=None, **extra):
    cfg = {"role": "console"}
    if agent:
        cfg.update(console_agent_addr="127.0.0.1", console_agent_port=agent.port, console_pair_token=TOKEN)
    return {**cfg, **extra}


def paired_console(rig, agent, **extra):
    """A Console that paired with the stand-in at start-up."""
    s = rig.start(console_config(agent, **extra))
    harness.wait_until(lambda: s.invoke("console_status")["connected"], "the Console to pair")
    return s


def requests_of(agent, method):
    return [r["params"] for r in list(agent.requests) if r["method"] == method]


# ---------------------------------------------------------------------------
# Connection

def test_connect_stores_the_target_and_disconnect_goes_offline(rig, agent):
    s = rig.start(console_config())
    wait_texts(s, {"cs-when": "(not connected)", "con-chip": "disconnected"})
    type_into(s, "#con-addr", "  127.0.0.1 ")
    type_into(s, "#con-port", str(agent.port))
    type_into(s, "#con-token", f" {TOKEN} ")
    s.click("#v-console-connection [data-action='console-connect']")

    t = wait_toast(s, f"Connected to 127.0.0.1:{agent.port}")
    assert "ok" in t["kind"].split() and t["body"] is None
    target = f"127.0.0.1:{agent.port}"
    wait_texts(s, {"con-chip": "connected", "cs-target": target, "cs-pending": "0", "cs-err": "—"})
    assert re.fullmatch(r"connected \d+s ago", texts(s, "cs-when")[0])
    assert js(s, "document.getElementById('con-chip').className") == "chip ok"
    assert foot(s) == ["rig-dot ok", f"Console · {target}"]
    assert js(s, "['con-addr', 'con-port', 'con-token'].map((id) => document.getElementById(id).value)") == \
        ["127.0.0.1", str(agent.port), TOKEN]
    cfg = stored_config(s)
    assert (cfg["console_agent_addr"], cfg["console_agent_port"], cfg["console_pair_token"]) == \
        ("127.0.0.1", agent.port, TOKEN)
    agent.wait_for_connections(1)

    s.click("#v-console-connection [data-action='console-disconnect']")
    wait_toast(s, "Disconnected")
    wait_texts(s, {"con-chip": "disconnected", "cs-err": "user disconnect", "cs-target": target})
    # The time of the link it had, not a link it has.
    assert re.fullmatch(r"last connected \d+s ago", texts(s, "cs-when")[0])
    assert foot(s) == ["rig-dot", "Console · offline"]
    assert texts(s, "cs-hint") == [""]
    agent.wait_for_connections(0)


def test_a_refused_pair_token_says_where_the_current_one_is(rig, agent):
    s = rig.start(console_config())
    type_into(s, "#con-addr", "127.0.0.1")
    type_into(s, "#con-port", str(agent.port))
    type_into(s, "#con-token", "rotated-away")
    s.click("#v-console-connection [data-action='console-connect']")
    assert wait_toast(s, "Connect failed")["body"] == f"connect 127.0.0.1:{agent.port}: HTTP error: 401 Unauthorized"
    wait_texts(s, {"cs-hint": "The Agent refused the pair token — copy its current token from the Agent's Status view.",
                   "con-chip": "disconnected", "cs-when": "(not connected)"})

    # With the right token the link comes up and the hint goes.
    type_into(s, "#con-token", TOKEN)
    s.click("#v-console-connection [data-action='console-connect']")
    wait_texts(s, {"con-chip": "connected", "cs-hint": ""})


# The sidebar foot's label shows its whole text (the port included) and holds it as its tooltip.
FOOT_LABEL = """const el = document.getElementById('rig-label');
return [el.textContent, el.title, el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight];"""


def test_the_sidebar_follows_the_link_on_every_view(rig, agent):
    s = paired_console(rig, agent)
    target = f"127.0.0.1:{agent.port}"
    harness.wait_until(lambda: foot(s) == ["rig-dot ok", f"Console · {target}"], "the green foot")
    assert s.execute(FOOT_LABEL) == [f"Console · {target}", f"Console · {target}", True]
    open_view(s, "settings")
    agent.close_all()
    harness.wait_until(lambda: foot(s) == ["rig-dot", "Console · offline"], "the foot to go grey")
    assert js(s, "state.currentView") == "settings"
    assert s.execute(FOOT_LABEL) == ["Console · offline", "Console · offline", True]


@pytest.mark.parametrize("addr, token, title", [
    ("   ", TOKEN, "Address required"),
    ("127.0.0.1", "  ", "Pair token required"),
])
def test_connect_without_address_or_token_warns_and_stores_nothing(rig, addr, token, title):
    s = rig.start(console_config())
    before = stored_config(s)
    s.execute(RECORDER)
    type_into(s, "#con-addr", addr)
    type_into(s, "#con-token", token)
    s.click("#v-console-connection [data-action='console-connect']")
    t = wait_toast(s, title)
    assert "warn" in t["kind"].split() and t["body"] is None
    assert stored_config(s) == before
    assert not {"config_set", "console_connect"} & set(js(s, "window.__calls"))


def test_connect_to_an_absent_agent_keeps_the_target_and_shows_the_error(rig):
    port = harness.free_port()
    s = rig.start(console_config())
    type_into(s, "#con-addr", "127.0.0.1")
    type_into(s, "#con-port", str(port))
    type_into(s, "#con-token", TOKEN)
    s.click("#v-console-connection [data-action='console-connect']")
    error = wait_toast(s, "Connect failed")["body"]
    assert error.startswith(f"connect 127.0.0.1:{port}: "), error
    assert stored_config(s)["console_agent_port"] == port
    # The next tick shows the attempt in the link status.
    wait_texts(s, {"cs-err": error, "cs-target": f"127.0.0.1:{port}", "con-chip": "disconnected"})
    assert foot(s) == ["rig-dot", "Console · offline"]


def test_the_poll_tick_leaves_typed_text_alone(rig, agent):
    s = paired_console(rig, agent)
    open_view(s, "console-connection")
    wait_js(s, f"document.getElementById('con-port').value === '{agent.port}'")
    s.execute(RECORDER)
    type_into(s, "#con-addr", "localhost")
    type_into(s, "#con-token", "typed")
    wait_js(s, "window.__ticks >= 2")
    assert js(s, "[document.getElementById('con-addr').value, document.getElementById('con-token').value]") == \
        ["localhost", "typed"]
    calls = js(s, "window.__calls")
    assert calls and set(calls) == {"console_status"}, calls


# ---------------------------------------------------------------------------
# Rig views

def test_rig_views_show_hostile_and_edge_records_as_text(rig, agent):
    agent.answers.update(HOSTILE_AGENT)
    s = paired_console(rig, agent)

    open_view(s, "overview")
    wait_texts(s, {"ov-radio-count": "4", "ov-radio-sub": "1 present · 3 mock", "ov-sta-count": "2",
                   "ov-sta-assoc": "1", "ov-mbps": "12.0", "ov-test": HOSTILE, "ov-test-sub": "running"})
    assert table_rows(s, "#ov-radios") == RADIO_ROWS
    assert chips(s, "#ov-radios tbody tr:nth-child(2)") == \
        [["chip mlo", "MLO"], ["chip ok", "yes"], ["chip ok", "present"]]
    assert js(s, "[...document.querySelectorAll('#platform-banner .banner')].map((b) => [b.className, b.textContent])") \
        == [["banner warn", f"Paired Agent is not Linux ({HOSTILE}). Radio detection + real STA creation need Linux + "
                            "nl80211. The Agent is running with mock radios — the wire is real, the Wi-Fi work isn't."]]
    assert js(s, "document.querySelector('#platform-banner b').textContent") == f"Paired Agent is not Linux ({HOSTILE})."

    open_view(s, "stations")
    harness.wait_until(lambda: table_rows(s, "#sta-table") == STATION_ROWS, "the station rows")
    assert chips(s, "#sta-table") == [["chip neutral", "idle"], ["chip ok", "assoc"]]
    s.click("#v-stations [data-action='stations-create']")
    assert wait_toast(s, "Create failed")["body"] == HOSTILE

    open_view(s, "live")
    wait_texts(s, {"lv-agg": "12.0", "lv-loss": "–", "lv-p95": "–", "lv-jit": "–"})
    assert table_rows(s, "#lv-per") == PER_STATION_ROWS

    open_view(s, "traffic")
    s.click("#v-traffic [data-action='traffic-start']")
    assert wait_toast(s, "Start failed")["body"] == HOSTILE
    assert texts(s, "tr-status") == ["idle"]

    assert no_injected_markup(s)
    # Every table still has its own columns on every row.
    assert js(s, "[...document.querySelectorAll('main table')].every((t) => [...t.tBodies[0].rows].every((r) =>"
                 " r.cells.length === t.tHead.rows[0].cells.length))")


def test_overview_of_an_empty_linux_agent(rig, agent):
    agent.answers.update({
        "platform_info": Answer(result={"linux": True, "os": "linux"}),
        "radios_list": Answer(result=[]),
        "stations_list": Answer(result=[]),
        "measure_snapshot": Answer(error="no snapshot"),
        "tests_active": Answer(result=None),
    })
    s = paired_console(rig, agent)
    open_view(s, "overview")
    wait_texts(s, {"ov-radio-count": "0", "ov-radio-sub": "0 present · 0 mock", "ov-sta-count": "0",
                   "ov-sta-assoc": "0", "ov-mbps": "0.0", "ov-test": "—", "ov-test-sub": "idle"})
    harness.wait_until(lambda: requests_of(agent, "tests_active"), "the last call")
    assert empty_state(s, "#ov-radios") == ["No radios detected", "Plug in an MT7925 PCIe card on the Agent and refresh."]
    assert js(s, "document.getElementById('platform-banner').innerHTML") == ""
    assert toasts(s) == []


# What the Overview says when its platform call fails on a live link; "Not paired." is for a
# link that is down. The stand-in answers with the text of a call that timed out.
OVERVIEW_FAILURES = [
    pytest.param("agent timed out (20s)", ["banner warn", "Agent busy — agent timed out (20s)"], id="busy"),
    pytest.param("platform_info: <b>broke</b>", ["banner err", "platform_info failed — platform_info: <b>broke</b>"],
                 id="failed"),
]


@pytest.mark.parametrize("error, shown", OVERVIEW_FAILURES)
def test_overview_of_a_live_link_whose_call_failed(rig, agent, error, shown):
    agent.answers.update({"platform_info": Answer(error=error), "radios_list": Answer(result=[])})
    s = paired_console(rig, agent)
    open_view(s, "overview")
    harness.wait_until(lambda: requests_of(agent, "tests_active"), "the last call")
    harness.wait_until(lambda: js(s, "[...document.querySelectorAll('#platform-banner .banner')].map((b) =>"
                                     " [b.className, b.textContent])") == [shown], f"the banner {shown}")
    assert foot(s)[0] == "rig-dot ok"
    assert no_injected_markup(s)


def test_overview_while_not_paired(rig):
    s = rig.start(console_config())
    open_view(s, "overview")
    harness.wait_until(lambda: empty_state(s, "#ov-radios"), "the empty radio table")
    assert js(s, "[...document.querySelectorAll('#platform-banner .banner')].map((b) => [b.className, b.textContent])") \
        == [["banner err", "Not paired. Go to Connection to pair to an Agent."]]
    wait_texts(s, {"ov-radio-count": "0", "ov-radio-sub": "0 present · 0 mock", "ov-sta-count": "0",
                   "ov-mbps": "0.0", "ov-test": "—", "ov-test-sub": "idle"})
    assert toasts(s) == []


def setup_fields(s):
    return js(s, """[
      ...['cfg-ssid', 'cfg-band', 'cfg-channel', 'cfg-bw', 'cfg-psk', 'cfg-primary', 'cfg-monitor']
        .map((id) => document.getElementById(id).value),
      [...document.querySelectorAll('#v-setup input[name=mode]')].filter((i) => i.checked).map((i) => i.value).join(),
    ]""")


def radio_options(s, select_id):
    return js(s, "[...document.getElementById(arguments[0]).options].map((o) => [o.value, o.textContent])", select_id)


SETUP_RADIOS = [{"iface": "wlan0", "chipset": "MT7925"}, {"iface": "wlan1", "driver": "mt76"}, {"iface": HOSTILE}]


def test_setup_loads_and_saves_this_machines_configuration(rig, agent):
    agent.answers["radios_list"] = Answer(result=SETUP_RADIOS)
    s = paired_console(rig, agent, target_ssid="LabAP", target_band="6", target_channel=0, target_bandwidth_mhz=320,
                       target_psk="secret", setup_mode="wired_rf", primary_radio="wlan1", monitor_radio="gone0")
    open_view(s, "setup")
    assert js(s, "document.querySelector('#v-setup .lead').textContent") == (
        "Configure the AP under test and pick the RF mode. Stored on this machine: the SSID, the passphrase and the "
        "primary radio go to the paired Agent with each station batch; the Agent's own tests use the Agent's settings.")
    options = [["wlan0", "wlan0 — MT7925"], ["wlan1", "wlan1 — mt76"], [HOSTILE, f"{HOSTILE} — ?"]]
    harness.wait_until(lambda: radio_options(s, "cfg-primary") == options, "the radio options")
    assert radio_options(s, "cfg-monitor") == [["", "(none)"], *options]
    # A stored radio the Agent does not have leaves its select empty.
    assert setup_fields(s) == ["LabAP", "6", "", "320", "secret", "wlan1", "", "wired_rf"]

    type_into(s, "#cfg-channel", "11")
    s.execute("document.getElementById('cfg-monitor').value = arguments[0]", HOSTILE)
    s.click("#v-setup [data-action='setup-save']")
    assert wait_toast(s, "Saved")["body"] == "Test configuration written"
    cfg = stored_config(s)
    assert {k: cfg[k] for k in ("target_ssid", "target_band", "target_channel", "target_bandwidth_mhz", "target_psk",
                                "setup_mode", "primary_radio", "monitor_radio")} == \
        {"target_ssid": "LabAP", "target_band": "6", "target_channel": 11, "target_bandwidth_mhz": 320,
         "target_psk": "secret", "setup_mode": "wired_rf", "primary_radio": "wlan1", "monitor_radio": HOSTILE}
    # Nothing of it went to the Agent.
    assert {r["method"] for r in agent.requests} <= {"radios_list", "platform_info"}


def test_setup_unpaired_with_values_outside_the_options(rig):
    s = rig.start(console_config(target_band="7", target_bandwidth_mhz=100, target_channel=36,
                                 primary_radio="wlan0"))
    open_view(s, "setup")
    harness.wait_until(lambda: setup_fields(s) == ["", "", "36", "", "", "", "", "over_the_air"], "the loaded fields")
    assert radio_options(s, "cfg-primary") == [] and radio_options(s, "cfg-monitor") == [["", "(none)"]]

    type_into(s, "#cfg-channel", "1.5")
    s.click("#v-setup [data-action='setup-save']")
    assert wait_toast(s, "Save failed")["body"] == "channel: not a whole number"

    type_into(s, "#cfg-channel", "")
    s.click("#v-setup [data-action='setup-save']")
    wait_toast(s, "Saved")
    cfg = stored_config(s)
    assert [cfg[k] for k in ("target_band", "target_channel", "target_bandwidth_mhz", "setup_mode", "primary_radio",
                             "monitor_radio")] == ["", None, None, "over_the_air", None, None]


@pytest.mark.parametrize("stored, prefix, sent", [
    ({}, "", {"radio_iface": "wlan0", "count": 3, "ssid": "RirazOduz-Test", "psk": None, "mac_prefix": "02:00:00"}),
    # The stored passphrase goes with the batch; an empty one is none.
    ({"primary_radio": "wlan7", "target_ssid": HOSTILE, "target_psk": "secret"}, "0a:0b:0c",
     {"radio_iface": "wlan7", "count": 3, "ssid": HOSTILE, "psk": "secret", "mac_prefix": "0a:0b:0c"}),
    ({"target_ssid": "LabAP", "target_psk": ""}, "",
     {"radio_iface": "wlan0", "count": 3, "ssid": "LabAP", "psk": None, "mac_prefix": "02:00:00"}),
])
def test_client_simulator_creates_a_batch_on_the_agent(rig, agent, stored, prefix, sent):
    made = [{"id": str(i), "iface": f"ro_sta_0{i}", "mac": f"02:00:00:00:0{i}:01", "associated": False,
             "ssid": "x", "last_error": "mock: not root"} for i in range(3)]
    agent.answers.update({"stations_create_batch": Answer(result=made), "stations_list": Answer(result=[])})
    s = paired_console(rig, agent, **stored)
    open_view(s, "stations")
    assert harness.wait_until(lambda: empty_state(s, "#sta-table"), "the empty table") == \
        ["No virtual stations", 'Choose a count and click "Create N STAs" above.']

    type_into(s, "#sta-count", "0")
    s.click("#v-stations [data-action='stations-create']")
    assert "warn" in wait_toast(s, "Count required")["kind"].split()
    assert requests_of(agent, "stations_create_batch") == []

    type_into(s, "#sta-count", "3")
    type_into(s, "#sta-macpfx", prefix)
    agent.answers["stations_list"] = Answer(result=made)
    s.click("#v-stations [data-action='stations-create']")
    assert wait_toast(s, "3 STAs staged")["body"] == "Real association wires in Phase 2"
    assert requests_of(agent, "stations_create_batch") == [sent]
    harness.wait_until(lambda: len(table_rows(s, "#sta-table")) == 3, "the three stations")


def test_destroy_all_asks_first(rig, agent):
    agent.answers.update({"stations_destroy_all": Answer(result=2), "stations_list": Answer(result=STATIONS)})
    s = paired_console(rig, agent)
    open_view(s, "stations")
    harness.wait_until(lambda: len(table_rows(s, "#sta-table")) == 2, "the stations")

    s.click("#v-stations [data-action='stations-destroy']")
    assert s.wait_for_alert() == "Destroy all virtual stations?"
    s.dismiss_alert()
    s.click("#v-stations [data-action='stations-refresh']")
    harness.wait_until(lambda: len(requests_of(agent, "stations_list")) >= 2, "the refresh")
    assert requests_of(agent, "stations_destroy_all") == [] and toasts(s) == []

    agent.answers["stations_list"] = Answer(result=[])
    s.click("#v-stations [data-action='stations-destroy']")
    s.wait_for_alert()
    s.accept_alert()
    assert wait_toast(s, "2 destroyed")["body"] is None
    harness.wait_until(lambda: empty_state(s, "#sta-table"), "the empty table")


def test_traffic_start_and_stop(rig, agent):
    agent.answers.update({"traffic_start": Answer(result=None), "traffic_stop": Answer(result=None)})
    s = paired_console(rig, agent)
    open_view(s, "traffic")
    s.execute("document.getElementById('tr-proto').value = 'voip'")
    type_into(s, "#tr-mbps", "")
    type_into(s, "#tr-dur", "0")
    s.click("#v-traffic [data-action='traffic-start']")
    assert wait_toast(s, "Traffic started")["body"] == "VOIP → 127.0.0.1:5201"
    assert requests_of(agent, "traffic_start") == [
        {"proto": "voip", "target_host": "127.0.0.1", "target_port": 5201, "bitrate_mbps_per_client": None,
         "packet_size_bytes": None, "duration_secs": None, "pattern": None}]
    assert js(s, "document.getElementById('tr-status').className + ' ' + document.getElementById('tr-status')"
                 ".textContent") == "chip ok running"

    type_into(s, "#tr-host", "localhost")
    type_into(s, "#tr-mbps", "2.5")
    type_into(s, "#tr-port", "")
    type_into(s, "#tr-dur", "30")
    s.click("#v-traffic [data-action='traffic-start']")
    harness.wait_until(lambda: len(requests_of(agent, "traffic_start")) == 2, "the second start")
    assert requests_of(agent, "traffic_start")[1] == {
        "proto": "voip", "target_host": "localhost", "target_port": 5201, "bitrate_mbps_per_client": 2.5,
        "packet_size_bytes": None, "duration_secs": 30, "pattern": None}

    s.click("#v-traffic [data-action='traffic-stop']")
    wait_toast(s, "Traffic stopped")
    assert js(s, "document.getElementById('tr-status').className") == "chip neutral"
    assert texts(s, "tr-status") == ["idle"]


def test_live_bars_scale_to_the_largest_sample_but_never_below_one(rig, agent):
    agent.answers["measure_snapshot"] = Answer(result={"aggregate_mbps": 0.5, "loss_pct": 0, "latency_p95_ms": 0,
                                                        "jitter_ms": 0, "per_station": []})
    s = paired_console(rig, agent)
    open_view(s, "live")
    wait_texts(s, {"lv-agg": "0.5", "lv-loss": "0.00", "lv-p95": "–", "lv-jit": "–"})
    assert empty_state(s, "#lv-per") == ["No stations yet", "Spin up virtual STAs to see per-client metrics."]
    assert js(s, "document.querySelector('#lv-spark > span').style.height") == "50%"

    agent.answers["measure_snapshot"] = Answer(result={"aggregate_mbps": 10, "loss_pct": 1.5, "latency_p95_ms": 3.25,
                                                        "jitter_ms": 0.44, "per_station": None})
    wait_texts(s, {"lv-agg": "10.0", "lv-loss": "1.50", "lv-p95": "3.3", "lv-jit": "0.4"})
    heights = js(s, "[...document.querySelectorAll('#lv-spark > span')].map((b) => b.style.height)")
    assert heights[0] == "5%" and heights[-1] == "100%", heights
