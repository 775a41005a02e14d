"""Every view of both navigations at the window's smallest size, in both themes: nothing
sticks out sideways and every navigation entry shows. With RIRAZODUZ_SCREENSHOT_DIR set,
each view is also saved there as a PNG for a look."""
import os

import pytest

from views_helpers import HOSTILE, IW_TWO_RADIOS, TOKEN, agent_config, harness, js, open_view
from standin_agent import Answer, StandinAgent  # noqa: E402 (tests/support, on the path of views_helpers)

SHOTS = os.environ.get("RIRAZODUZ_SCREENSHOT_DIR", "")

# The parts of the active view that reach past the main area's right edge (a table may
# scroll inside its own box), and whether the main area itself scrolls sideways.
OVERFLOW = """
const main = document.getElementById('main'), right = main.getBoundingClientRect().right;
const out = [...document.querySelectorAll('.view.active *')]
  .filter((e) => !e.closest('.table-wrap') && e.getBoundingClientRect().right > right + 0.5)
  .map((e) => e.id || e.className || e.tagName);
return {out: out.slice(0, 5), scrolls: main.scrollWidth > main.clientWidth};
"""

NAV_FITS = """
const navs = document.querySelector('.navs');
const last = [...document.querySelectorAll('nav:not([hidden]) .nav-item')].pop();
return navs.scrollHeight <= navs.clientHeight && last.getBoundingClientRect().bottom <= navs.getBoundingClientRect().bottom;
"""


# When a view has shown its first answers; other views are measured as they open.
READY = {
    "agent-status": "document.getElementById('ag-listen').textContent !== '–'",
    "agent-radios": "document.getElementById('ag-radios-table').children.length > 0",
    "agent-live": "document.getElementById('agl-spark').children.length > 0",
    "console-connection": "document.getElementById('cs-when').textContent !== '–'",
    "overview": "document.getElementById('ov-test-sub').textContent === 'running'",
    "setup": "document.getElementById('cfg-ssid').value !== ''",
    "stations": "document.getElementById('sta-table').children.length > 0",
    "live": "document.getElementById('lv-per').children.length > 0",
    "settings": "document.getElementById('set-token').textContent !== '–'",
}


# A busy paired Agent with long texts, for the Console's views.
LONG = "LabAP-Wifi7-6GHz-320MHz-Floor3-B"  # an SSID at its longest (32 bytes)
RADIOS = [{"iface": f"wlp{i}s0", "phy": f"phy{i}", "driver": "mt7925e", "chipset": "MediaTek MT7925 (RZ616) 802.11be",
           "bands": ["2.4", "5", "6"], "mimo": "2x2", "mlo": i == 0, "monitor_capable": True, "present": i < 2}
          for i in range(3)]
STATIONS = [{"id": f"{i:08x}-aaaa-bbbb-cccc-000000000000", "iface": f"ro_sta_{i:02d}", "mac": f"02:00:00:00:{i:02x}:01",
             "associated": i % 2 == 0, "ssid": LONG, "bssid": None, "rssi_dbm": -40 - i, "mcs": 11, "link_mbps": 2882,
             "last_error": None if i % 2 == 0 else "association timed out after 10 s — " + HOSTILE} for i in range(6)]
SNAPSHOT = {"aggregate_mbps": 1234.5, "loss_pct": 0.25, "latency_p95_ms": 4.2, "jitter_ms": 0.8,
            "per_station": [{"station_id": s["id"], "mbps": 205.75, "rssi_dbm": s["rssi_dbm"], "mcs": 11,
                             "link_mbps": 2882, "loss_pct": 0.1} for s in STATIONS]}
BUSY_AGENT = {
    "platform_info": Answer(result={"linux": False, "os": "windows"}),
    "radios_list": Answer(result=RADIOS),
    "stations_list": Answer(result=STATIONS),
    "measure_snapshot": Answer(result=SNAPSHOT),
    "tests_active": Answer(result={"test_id": "tput_udp_dl_multi_client_long_name", "status": "running"}),
}


# Values the operator copies stay selectable whatever the chrome around them does.
SELECTABLE = {
    "agent": ["#ag-token", "#ag-ips", "#ag-bound", "#ag-radios-table td"],
    "console": ["#cs-err", "#cs-target", "#ov-radios td", "#sta-table td", "#lv-per td"],
}
USER_SELECT = """return arguments[0].map((css) => { const e = document.querySelector(css);
  return e ? getComputedStyle(e).webkitUserSelect || getComputedStyle(e).userSelect : css + ' missing'; });"""


@pytest.fixture
def agent():
    with StandinAgent(token=TOKEN, answers=BUSY_AGENT) as a:
        yield a


def start(rig, agent, role):
    if role == "agent":
        return rig.start(agent_config(), iw=IW_TWO_RADIOS)
    s = rig.start({"role": "console", "console_agent_addr": "127.0.0.1", "console_agent_port": agent.port,
                   "console_pair_token": TOKEN, "target_ssid": LONG})
    harness.wait_until(lambda: s.invoke("console_status")["connected"], "the Console to pair")
    return s


def set_theme(s, theme):
    s.execute("if (arguments[0]) document.documentElement.setAttribute('data-theme', arguments[0]);"
              " else document.documentElement.removeAttribute('data-theme');", theme)


@pytest.mark.parametrize("role", ["agent", "console"])
@pytest.mark.parametrize("width, height", [(960, 600), (1440, 900)])
def test_every_view_fits_the_window(rig, agent, role, width, height):
    s = start(rig, agent, role)
    s.call("POST", "/window/rect", {"width": width, "height": height})
    harness.wait_until(lambda: js(s, "innerWidth") == width, "the window size")
    if SHOTS:
        # Pictures of the settled page, not of a colour change half-way.
        s.execute("const st = document.createElement('style'); st.textContent = '* { transition: none !important;"
                  " animation: none !important; }'; document.head.appendChild(st);")
    views = js(s, "[...document.querySelectorAll('nav:not([hidden]) .nav-item')].map((e) => e.dataset.view)")
    assert s.execute(NAV_FITS), "the last navigation entries are out of sight"
    for theme in ("slate", None):
        set_theme(s, theme)
        for view in views:
            open_view(s, view)
            harness.wait_until(lambda: js(s, READY.get(view, "true")), f"the {view} view")
            s.execute("document.getElementById('toasts').replaceChildren();")
            got = s.execute(OVERFLOW)
            assert got == {"out": [], "scrolls": False}, (view, theme, got)
            if SHOTS:
                s.screenshot(os.path.join(SHOTS, f"{role}-{theme or 'nebula'}-{width}x{height}-{view}.png"))
    assert s.execute(USER_SELECT, SELECTABLE[role]) == ["text"] * len(SELECTABLE[role])


UNBROKEN = "RZ" * 150  # a test name or an OS string without a blank

# Per table of the view on screen: whether it keeps to the width its columns are given (its
# box, or its own minimum width where the view is narrower), and the cells whose content
# reaches past their own edge.
TABLE_FIT = """
return [...document.querySelectorAll('.view.active .table-wrap')].map((wrap) => {
  const table = wrap.querySelector('table');
  const room = Math.max(wrap.clientWidth, parseFloat(getComputedStyle(table).minWidth) || 0);
  const spilled = [...table.querySelectorAll('td, th')].filter((c) => c.scrollWidth > c.clientWidth + 1)
    .map((c) => c.textContent.slice(0, 12));
  return [table.className, table.getBoundingClientRect().width <= room + 1, spilled];
});
"""

# view -> what shows it has drawn
LONG_TEXT_VIEWS = {"overview": "#ov-radios table", "stations": "#sta-table table", "tests": "#tests-table .card",
                   "reports": "#reports-table table"}


@pytest.mark.parametrize("width, height", [(960, 600), (1440, 900)])
def test_long_unbroken_texts_wrap_inside_their_cells(rig, agent, width, height):
    s = start(rig, agent, "console")
    catalogue = [dict(t, name=UNBROKEN) if t["id"] in ("max_throughput", "be_mlo_setup") else t
                 for t in s.invoke("tests_list_builtin")]
    agent.answers.update({
        "platform_info": Answer(result={"linux": False, "os": UNBROKEN}),
        "radios_list": Answer(result=[dict(RADIOS[0], chipset=UNBROKEN), dict(RADIOS[1], iface=UNBROKEN)]),
        "stations_list": Answer(result=[dict(STATIONS[0], ssid=UNBROKEN), dict(STATIONS[1], mac=UNBROKEN,
                                                                               last_error=UNBROKEN)]),
        "tests_list_builtin": Answer(result=catalogue),
        "reports_list": Answer(result=[{"run_id": "r1", "test_id": "max_throughput", "test_name": UNBROKEN,
                                        "started_at": 0, "duration_secs": 60, "verdict": UNBROKEN}]),
    })
    s.call("POST", "/window/rect", {"width": width, "height": height})
    harness.wait_until(lambda: js(s, "innerWidth") == width, "the window size")
    for view, ready in LONG_TEXT_VIEWS.items():
        open_view(s, view)
        harness.wait_until(lambda: js(s, f"!!document.querySelector({ready!r})"), f"the {view} view")
        got = s.execute(TABLE_FIT)
        assert got and all(fits and not spilled for _, fits, spilled in got), (view, got)
        assert s.execute(OVERFLOW) == {"out": [], "scrolls": False}, view
