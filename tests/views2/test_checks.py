"""The Console's Baseline and Criteria views in the real window, against a real Agent
instance (catalogue, empty store, a run with fake tools) and a stand-in Agent serving
stored records."""
import json
import time

import pytest

from records import HOSTILE, PROBE_METRICS, result
from views2_helpers import (TOASTS, Refuse, banner_of, click, harness, js, refresh, row, show, tiles, toast_titles, wait_js,
                            wait_toast, nothing_ran, yellow)

TEXT3 = "rgb(219, 227, 238)"  # --text3 of the default theme, Slate
GREEN_TILE, RED_TILE, DIM_TILE = "rgb(5, 150, 105)", "rgb(220, 38, 38)", "rgb(92, 77, 120)"


def section(catalogue, name):
    return [t for t in catalogue if t["section"] == name]


def chip_texts(s, area_id):
    return js(s, f"[...document.querySelectorAll('#{area_id} .cell-status .chip')].map((c) => c.textContent)")


def card_heads(s, area_id):
    return js(s, f"[...document.querySelectorAll('#{area_id} .card h3')].map((h) => [h.firstChild.textContent,"
                 " h.querySelector('.chip').className, h.querySelector('.chip').textContent])")


def counts(results):
    out = {}
    for r in results:
        out[r["status"]] = out.get(r["status"], 0) + 1
    return out


def test_baseline_on_a_real_agent_from_nothing_run_to_a_run_with_fake_tools(rigs):
    s = rigs.console(rigs.agent())
    show(s, "baseline", "#baseline-table .card")
    assert [t[:3] for t in tiles(s, "baseline-summary")] == [
        ["Total checks", "24", "across 6 categories"], ["Passed", "0", "0 warn · 0 skipped"],
        ["Failed", "0", "0 required"], ["Not yet run", "24", "nothing has run"]]
    assert [t[3] for t in tiles(s, "baseline-summary")][1:] == [GREEN_TILE, RED_TILE, DIM_TILE]
    assert banner_of(s, "baseline-summary") == ["banner info", "Not run yet. Hit Run all above to certify the rig."]
    assert chip_texts(s, "baseline-table") == ["Pending"] * 24
    assert card_heads(s, "baseline-table") == [
        ["Radio Hardware", "chip info", "0/5"], ["RF Path Integrity", "chip info", "0/4"],
        ["Station Setup Tooling", "chip info", "0/4"], ["Traffic Tooling", "chip info", "0/4"],
        ["AP-Under-Test Reachability", "chip info", "0/5"], ["Environment Sanity", "chip info", "0/2"]]
    assert js(s, "[...document.querySelectorAll('#baseline-table .gate-chip .chip')].filter((c) =>"
                 " c.textContent === 'Adv').length") == 5
    # Each check's description is its name's tooltip.
    catalogue = s.invoke("tests_list_builtin")
    assert js(s, "[...document.querySelectorAll('#baseline-table .check-name')].map((n) => n.title)") == \
        [t["description"] for t in section(catalogue, "baseline")]

    s.click("#v-baseline [data-action='baseline-run-all']")
    assert wait_toast(s, "Running baseline…")["body"] == "Some checks may take a few seconds each"
    done = harness.wait_until(lambda: next((t for t in s.execute(TOASTS) if t["title"].startswith("Baseline complete")),
                                           None), "the run's notice")
    stored = s.invoke("remote_baseline_results")
    n = counts(stored)
    assert done["title"] == f"Baseline complete — {n.get('pass', 0)} pass, {n.get('fail', 0)} fail, {n.get('warn', 0)} warn"
    assert done["body"] == "24 checks ran" and "err" in done["kind"].split()
    wait_js(s, "!document.querySelector('#baseline-summary .banner.info')")

    required = {t["id"] for t in section(catalogue, "baseline") if t["baseline_required"]}
    fail_req = sum(1 for r in stored if r["status"] == "fail" and r["test_id"] in required)
    assert [t[:3] for t in tiles(s, "baseline-summary")] == [
        ["Total checks", "24", "across 6 categories"],
        ["Passed", str(n.get("pass", 0)), f"{n.get('warn', 0)} warn · {n.get('skip', 0) + n.get('not_configured', 0)} skipped"],
        ["Failed", str(n.get("fail", 0)), f"{fail_req} required"], ["Not yet run", "0", "all checks ran"]]
    assert banner_of(s, "baseline-summary") == [
        "banner err", f"Rig NOT ready. {fail_req} required check(s) failed. Downstream results will be unreliable — "
                      "fix the rig first."]
    # The fake kernel release passes; its row shows the check's duration and message.
    kernel = row(s, "bl_env_kernel_version")
    assert kernel[0].startswith("Kernel version sufficient\n") and kernel[2].startswith("PASS") and \
        kernel[2].endswith(" ms")

    # One check again: its notice carries the result's id, status and message.
    click(s, "#v-baseline [data-action='baseline-rerun'][data-id='bl_env_regulatory_domain']")
    again = next(r for r in s.invoke("remote_baseline_results") if r["test_id"] == "bl_env_regulatory_domain")
    t = wait_toast(s, f"bl_env_regulatory_domain: {again['status']}")
    assert t["body"] == again["message"]


NOT_RUN = "not run"  # a status in READINESS_CASES: the check has no result


def baseline_results_for(catalogue, statuses):
    """A result for every baseline check: `statuses` maps an id to its status (NOT_RUN leaves
    the check without a result), the rest pass."""
    return [result(t["id"], statuses.get(t["id"], "pass"), "checked") for t in section(catalogue, "baseline")
            if statuses.get(t["id"]) != NOT_RUN]


# The advisory checks: every other baseline check is required.
ADVISORY = ["bl_radio_monitor_present", "bl_rf_channel_utilization", "bl_rf_attenuator_responds",
            "bl_traffic_capture_tools", "bl_ap_rssi_baseline"]
ONE_CHECK_RAN = {t: NOT_RUN for t in ["bl_radio_primary_present", "bl_radio_primary_driver", "bl_radio_capabilities",
                                      "bl_radio_antenna_mask", "bl_rf_scan_returns", "bl_rf_noise_floor",
                                      "bl_sta_create_vif", "bl_sta_mac_programmable", "bl_sta_wpa_supplicant",
                                      "bl_sta_iw_version", "bl_traffic_iperf3", "bl_traffic_lan_ping",
                                      "bl_traffic_lan_iperf3", "bl_ap_visible_in_scan", "bl_ap_can_associate",
                                      "bl_ap_dhcp_lease", "bl_ap_lan_pingable", "bl_env_kernel_version", *ADVISORY]}

READINESS_CASES = [
    # (statuses besides pass, [Passed note, Failed value, Failed note, Not yet run note], banner)
    pytest.param({}, None, ["banner info", "Not run yet. Hit Run all above to certify the rig."], id="none-run"),
    # Warnings, skips and an advisory failure never block readiness.
    pytest.param({"bl_radio_capabilities": "warn", "bl_rf_noise_floor": "skip", "bl_ap_dhcp_lease": "not_configured",
                  "bl_traffic_capture_tools": "fail"},
                 ["1 warn · 2 skipped", "1", "0 required", "all checks ran"],
                 ["banner ready", "Rig ready. 20 passed, 1 warn, 2 skipped. Downstream tests can be trusted."],
                 id="ready"),
    pytest.param({"bl_sta_wpa_supplicant": "fail", "bl_radio_monitor_present": "fail"},
                 ["0 warn · 0 skipped", "2", "1 required", "all checks ran"],
                 ["banner err", "Rig NOT ready. 1 required check(s) failed. Downstream results will be unreliable — "
                                "fix the rig first."], id="one-required-failed"),
    # One check of 24 ran: 18 required checks have no result.
    pytest.param(ONE_CHECK_RAN, ["0 warn · 0 skipped", "0", "0 required", "partial run"],
                 ["banner warn", "Rig not certified yet — 18 required check(s) not run."], id="one-check-ran"),
    # A failed required check comes first, also while others have not run.
    pytest.param({"bl_sta_wpa_supplicant": "fail", "bl_env_kernel_version": NOT_RUN, "bl_ap_dhcp_lease": NOT_RUN},
                 ["0 warn · 0 skipped", "1", "1 required", "partial run"],
                 ["banner err", "Rig NOT ready. 1 required check(s) failed. Downstream results will be unreliable — "
                                "fix the rig first."], id="failed-before-not-run"),
    # Only advisory checks without a result: the rig is ready, the run is partial.
    pytest.param({a: NOT_RUN for a in ADVISORY}, ["0 warn · 0 skipped", "0", "0 required", "partial run"],
                 ["banner ready", "Rig ready. 19 passed, 0 warn, 0 skipped. Downstream tests can be trusted."],
                 id="advisory-not-run"),
    # A status outside the six counts and shows as pending: that required check has not run.
    pytest.param({"bl_env_kernel_version": "exploded"}, ["0 warn · 0 skipped", "0", "0 required", "partial run"],
                 ["banner warn", "Rig not certified yet — 1 required check(s) not run."], id="unknown-status"),
]


def test_readiness_banner_and_counts(rigs):
    s, agent = rigs.console_on({"baseline_results": []})
    catalogue = s.invoke("tests_list_builtin")
    agent.set("tests_list_builtin", catalogue)
    show(s, "baseline", "#baseline-table .card")
    for case in READINESS_CASES:
        statuses, notes, banner = case.values
        agent.set("baseline_results", [] if notes is None else baseline_results_for(catalogue, statuses))
        refresh(s, "refreshBaseline", "baseline-summary")
        assert banner_of(s, "baseline-summary") == banner, case.id
        if notes:
            got = tiles(s, "baseline-summary")
            assert [got[1][2], got[2][1], got[2][2], got[3][2]] == notes, case.id
    assert row(s, "bl_env_kernel_version")[2].startswith("PENDING")
    agent.set("baseline_results", baseline_results_for(catalogue, {}))
    refresh(s, "refreshBaseline", "baseline-summary")
    assert js(s, "getComputedStyle(document.querySelector('#baseline-summary .banner')).color") == "rgb(189, 245, 221)"


def criteria_cell(s, test_id):
    """[text, {css: colour}] of the Metric cell of a criteria row."""
    return js(s, "(() => { const cell = document.querySelector(`tr [data-id=\"${arguments[0]}\"]`).closest('tr').cells[2];"
                 " const colours = {}; for (const el of cell.querySelectorAll('*')) {"
                 "   if (el.childElementCount === 0 && el.textContent.trim()) colours[el.textContent.trim()] ="
                 "     getComputedStyle(el).color; }"
                 " return [cell.innerText.trim(), colours]; })()", test_id)


LOAD = {"load_status_code": 0}
HEADLINES = [
    # (test id, metrics, shown text, {text of a part: its colour})
    ("tcp_goodput_dl", {"mbps": 9.5}, "9.50 Mbps", {}),
    ("tcp_goodput_ul", {"mbps": 52.3}, "52.3 Mbps", {}),
    ("tcp_goodput_bidir", {"mbps": "12"}, "12.0 Mbps", {}),
    ("udp_high_load", {"mbps": 52.3, "loss_pct": 1.5}, "52.3 Mbps · 1.50% loss", {"· 1.50% loss": yellow()}),
    ("udp_low_load", {"mbps": 9.5, "loss_pct": 0.4}, "9.50 Mbps · 0.40% loss", {"· 0.40% loss": TEXT3}),
    ("udp_medium_load", {"mbps": "NaN", "loss_pct": 2}, "", {}),
    ("basic_ping_rtt", {"avg_ms": 1.234, "loss_pct": 0, "replies": 30, "expected": 30}, "1.23 ms avg", {}),
    ("basic_ping_rtt", {"avg_ms": 2, "p50_ms": 1.5, "p95_ms": 3.254, "loss_pct": 1.0, "replies": 99, "expected": 100},
     "2.00 ms avg\np50 1.50 · p95 3.25 ms\n1.0% loss (99/100)", {"1.0% loss (99/100)": TEXT3}),
    ("basic_ping_rtt", {"avg_ms": 12, "p95_ms": 30, "loss_pct": 6, "replies": 47, "expected": 50},
     "12.00 ms avg\np95 30.00 ms\n6.0% loss (47/50)", {"6.0% loss (47/50)": yellow()}),
    ("basic_link_rate", {"tx_mbps": 866.7, "rx_mbps": 1}, "866.7 Mbps tx", {}),
    ("basic_link_rate", {"rx_mbps": 400}, "400.0 Mbps rx", {}),
    ("rfc_forwarding_rate", {"no_loss_mbps": 5}, "5.00 Mbps 0-loss", {}),
    ("rfc_frame_loss", {"loss_pct": 0.5}, "0.50 %", {}),
    ("rfc_latency", {"jitter_ms": 12.34}, "12.3 ms jitter", {}),
    ("rfc_back_to_back", {"burst_packets": 64}, "64.0 pkts", {}),
    ("udp_packet_size_sweep", {"mbps_1500": 850.6, "mbps_64": 12.4, "mbps_512": 300.2},
     "64B:12M · 512B:300M · 1500B:851M", {}),
    ("roaming_gap", {"mbps": 5, "p95_ms": 3}, "", {}),
    # The probe block, with the smoke probe's limits: p95 20, p99 30, p99.9 50 ms.
    ("basic_probe_latency", {**PROBE_METRICS, "p95_ms": 25, "p99_9_ms": 60, "loss_pct": 1.5, "received": 985,
                             "sent": 1000, "load_status_code": 2},
     "p50 1.20 · p95 25.00 · p99 12.50 · p99.9 60.00 ms\n1.50% loss (985/1000)\nload: warn",
     {"25.00": yellow(), "12.50": "rgb(255, 255, 255)", "60.00": yellow(), "1.20": "rgb(255, 255, 255)",
      "1.50% loss (985/1000)": yellow(), "load: warn": yellow()}),
    ("basic_probe_latency", {"p95_ms": 3, "loss_pct": 0.5, "load_status_code": 4, "bucket_count": 6,
                             "drift_ratio": 1.62, "drifted": 1},
     "p50 — · p95 3.00 · p99 — · p99.9 — ms\n0.50% loss (0/0)\nload: fail\n6 buckets · drift 1.62× ⚠",
     {"0.50% loss (0/0)": TEXT3, "load: fail": "rgb(248, 113, 113)", "6 buckets · drift 1.62× ⚠": yellow()}),
    ("basic_probe_latency", {"p95_ms": 3, "loss_pct": 0.01, "load_status_code": 1, "bucket_count": 6,
                             "drift_ratio": 1.1, "drifted": 0},
     "p50 — · p95 3.00 · p99 — · p99.9 — ms\nload: pass\n6 buckets · drift 1.10×",
     {"load: pass": "rgb(52, 211, 153)", "6 buckets · drift 1.10×": TEXT3}),
    ("basic_probe_latency", {"p95_ms": 3, "load_status_code": 3}, "p50 — · p95 3.00 · p99 — · p99.9 — ms\nload: skip",
     {"load: skip": TEXT3}),
    ("basic_probe_latency", {"p95_ms": 3, "load_status_code": 5}, "p50 — · p95 3.00 · p99 — · p99.9 — ms\nload: error",
     {"load: error": "rgb(248, 113, 113)"}),
    ("basic_probe_latency", {"p95_ms": 3, "load_status_code": 9}, "p50 — · p95 3.00 · p99 — · p99.9 — ms\nload: ?",
     {"load: ?": TEXT3}),
    ("basic_probe_latency", {"p50_ms": 1}, "", {}),
]


def test_each_headline_rule_with_its_decimals_and_colours(rigs):
    s, agent = rigs.console_on({"criteria_results": []})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    show(s, "criteria", "#criteria-table .card")
    for test_id, metrics, text, colours in HEADLINES:
        agent.set("criteria_results", [result(test_id, "pass", "ok", metrics)])
        refresh(s, "refreshCriteria", "criteria-table")
        got_text, got_colours = criteria_cell(s, test_id)
        assert got_text == text, (test_id, metrics)
        assert {k: got_colours.get(k) for k in colours} == colours, (test_id, metrics)


def test_criteria_counts_banner_and_hostile_texts(rigs):
    s, agent = rigs.console_on({"criteria_results": []})
    catalogue = s.invoke("tests_list_builtin")
    hostile_catalogue = [dict(t, name=HOSTILE, criteria_ref=HOSTILE) if t["id"] == "rfc_latency" else t
                         for t in catalogue]
    agent.set("tests_list_builtin", hostile_catalogue)
    show(s, "criteria", "#criteria-table .card")
    assert [t[:3] for t in tiles(s, "criteria-summary")] == [
        ["Total tests", "36", "across 9 categories"], ["Passed", "0", "0 warn"], ["Failed", "0", "requires attention"],
        ["Skipped", "0", "hardware not present"]]
    assert banner_of(s, "criteria-summary") == [
        "banner info", "Not run yet. Hit Run all above. iperf3 tests need iperf3 -s running on the LAN receiver you "
                       "paired to."]
    assert js(s, "document.querySelector('#criteria-summary .banner code').textContent") == "iperf3 -s"
    sizes = {}
    for t in section(catalogue, "criteria"):
        sizes[t["criteria_category"]] = sizes.get(t["criteria_category"], 0) + 1
    assert [h[2] for h in card_heads(s, "criteria-table")] == [f"0/{n}" for n in sizes.values()]
    assert set(chip_texts(s, "criteria-table")) == {"Not Run"}

    agent.set("criteria_results", [
        result("rfc_latency", "fail", HOSTILE, {"jitter_ms": 3}),
        result("udp_high_load", "skip", "no receiver"), result("udp_low_load", "not_configured", "set it"),
        result("tcp_goodput_dl", "warn", "slow", {"mbps": 3}), result("tcp_goodput_ul", "pass", "ok", {"mbps": 30}),
        # Of two results with one id the later wins.
        result("tcp_goodput_ul", "pass", "later", {"mbps": 40}),
        result("not_in_catalogue", "pass", "elsewhere")])
    refresh(s, "refreshCriteria", "criteria-summary")
    assert [t[:3] for t in tiles(s, "criteria-summary")] == [
        ["Total tests", "36", "across 9 categories"], ["Passed", "1", "1 warn"], ["Failed", "1", "requires attention"],
        ["Skipped", "2", "hardware not present"]]
    assert banner_of(s, "criteria-summary") is None
    assert row(s, "tcp_goodput_ul")[2] == "40.0 Mbps"
    cells = js(s, "[...document.querySelector('tr [data-id=\"rfc_latency\"]').closest('tr').cells[0].children]"
                  ".map((e) => e.textContent)")
    assert cells == [HOSTILE, HOSTILE, HOSTILE]
    assert nothing_ran(s)


# Each action's failure: the notice's title and the Agent's text as its body.
FAILURES = [
    ("baseline", "tests_list_builtin", "refreshBaseline()", "Baseline failed"),
    ("criteria", "tests_list_builtin", "refreshCriteria()", "Criteria failed"),
    ("baseline", "baseline_run_all", "runAllBaseline()", "Run-all failed"),
    ("baseline", "baseline_run_one", "runBaselineOne('bl_env_kernel_version')", "Re-run failed"),
    ("criteria", "criteria_run_all", "runAllCriteria()", "Run-all failed"),
    ("criteria", "criteria_run_one", "runCriteriaOne('rfc_latency')", "Re-run failed"),
]


def test_failures_end_in_a_notice_with_the_agents_text(rigs):
    s, agent = rigs.console_on({"baseline_results": Refuse("results: gone"), "criteria_results": Refuse("gone")})
    catalogue = s.invoke("tests_list_builtin")
    agent.set("tests_list_builtin", catalogue)
    # Unreadable results: every check shows as not run, and nothing is said.
    show(s, "baseline", "#baseline-table .card")
    assert set(chip_texts(s, "baseline-table")) == {"Pending"}
    show(s, "criteria", "#criteria-table .card")
    assert set(chip_texts(s, "criteria-table")) == {"Not Run"}
    assert toast_titles(s) == []

    for view, method, call, title in FAILURES:
        agent.set(method, Refuse(f"{method}: <b>refused</b> — try again"))
        s.execute("document.getElementById('toasts').replaceChildren();" + call)
        t = wait_toast(s, title)
        assert "err" in t["kind"].split() and t["body"] == f"{method}: <b>refused</b> — try again", title
        agent.set(method, catalogue if method == "tests_list_builtin" else [])
    assert nothing_ran(s)


def test_a_long_forwarded_run_leaves_the_view_usable(rigs):
    s, agent = rigs.console_on({"criteria_results": []})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    ran = [result("tcp_goodput_dl", "pass", "ok", {"mbps": 90}), result("tcp_goodput_ul", "fail", "no")]
    agent.hold("criteria_run_all", ran)
    show(s, "criteria", "#criteria-table .card")
    s.click("#v-criteria [data-action='criteria-run-all']")
    assert wait_toast(s, "Running criteria…")["body"] == "Each iperf3 test takes 5-15s. Full run: up to ~10 min."
    harness.wait_until(lambda: agent.called("criteria_run_all"), "the forwarded run")

    # While the run is out, other views open and this one refreshes.
    show(s, "wifi8", "#wifi8-table .card")
    show(s, "criteria", "#criteria-table .card")
    assert not any(title.startswith("Criteria complete") for title in toast_titles(s))

    agent.set("criteria_results", ran)
    agent.release("criteria_run_all")
    t = wait_toast(s, "Criteria complete — 1 pass, 1 fail")
    assert t["body"] == "2 checks ran" and "err" in t["kind"].split()
    # The view on screen refreshes after the run.
    wait_js(s, "document.querySelector('tr [data-id=\"tcp_goodput_dl\"]').closest('tr').cells[2].textContent"
               ".includes('90.0')")


def test_the_consoles_probe_record_takes_the_place_of_the_agents(rigs):
    s = rigs.console(rigs.agent())
    # The Agent answers the probe's id as unknown and stores that.
    s.invoke("remote_criteria_run_one", {"testId": "basic_probe_latency"})
    show(s, "criteria", "#criteria-table .card")
    cells = row(s, "basic_probe_latency")
    assert cells[0].endswith("unknown criteria id: basic_probe_latency") and cells[1].startswith("FAIL")

    # Re-run from the row: the probe runs on the Console, against the Agent's echo port.
    click(s, "#v-criteria [data-action='criteria-rerun'][data-id='basic_probe_latency']")
    t = harness.wait_until(lambda: next((t for t in toast_titles(s) if t.startswith("basic_probe_latency: ")), None),
                           "the probe's notice", timeout=60)
    own = next(r for r in s.invoke("criteria_results") if r["test_id"] == "basic_probe_latency")
    assert t == f"basic_probe_latency: {own['status']}"
    wait_js(s, "!document.querySelector('tr [data-id=\"basic_probe_latency\"]').closest('tr').cells[0]"
               ".textContent.includes('unknown criteria id')")
    cells = row(s, "basic_probe_latency")
    assert cells[0].endswith(own["message"])
    assert cells[2].startswith("p50 ") and " · p99.9 " in cells[2]
    # The Agent's copy is still its own: the Console did not ask it to run the probe.
    theirs = next(r for r in s.invoke("remote_criteria_results") if r["test_id"] == "basic_probe_latency")
    assert theirs["message"] == "unknown criteria id: basic_probe_latency"


def test_the_run_all_notice_counts_what_the_tiles_show(rigs):
    s, agent = rigs.console_on({"criteria_results": []})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    # The Console's own probe record, against the stand-in's echo port.
    own = s.invoke("probe_basic_latency", {"params": {"duration_ms": 200}})
    # The Agent stores the probe's id as an unknown one that failed.
    ran = [result("tcp_goodput_dl", "pass", "ok", {"mbps": 90}),
           result("basic_probe_latency", "fail", "unknown criteria id: basic_probe_latency")]
    agent.set("criteria_run_all", ran)
    agent.set("criteria_results", ran)
    show(s, "criteria", "#criteria-table .card")
    click(s, "#v-criteria [data-action='criteria-run-all']")
    notice = harness.wait_until(lambda: next((t for t in toast_titles(s) if t.startswith("Criteria complete")), None),
                                "the run's notice")
    statuses = ["pass", own["status"]]
    assert notice == f"Criteria complete — {statuses.count('pass')} pass, {statuses.count('fail')} fail"
    wait_js(s, "!document.querySelector('tr [data-id=\"basic_probe_latency\"]').closest('tr').cells[0]"
               ".textContent.includes('unknown criteria id')")
    passed, failed = [t[1] for t in tiles(s, "criteria-summary")[1:3]]
    assert notice == f"Criteria complete — {passed} pass, {failed} fail"


# Holds the page's calls of the named commands where they leave the page, until
# `window.__release(name, text)`: then the call goes on, or is answered with `text` when one
# is given. `window.__sent` counts the commands sent.
HOLD = """
window.__held = {}; window.__sent = {};
const channel = window.webkit.messageHandlers.rirazoduz, post = channel.postMessage;
const names = new Set(arguments[0]);
channel.postMessage = function (message) {
  if (message && message.kind === 'command') window.__sent[message.name] = (window.__sent[message.name] || 0) + 1;
  if (!message || message.kind !== 'command' || !names.has(message.name)) return post.call(this, message);
  return new Promise((resolve, reject) => {
    window.__held[message.name] = (text) => (text === undefined ? post.call(channel, message) : Promise.resolve(text))
      .then(resolve, reject);
  });
};
window.__release = (name, text) => { const go = window.__held[name]; delete window.__held[name]; go(text); };
"""

# [label, disabled, whether the row shows `last`, the row's status chips, whether the button
# stays inside its cell] of a button.
BUTTON_STATE = """const b = document.querySelector(arguments[0]); const tr = b.closest('tr'), td = b.closest('td');
return [b.textContent, b.disabled, tr ? tr.innerText.includes(arguments[1]) : null,
        tr ? [...tr.querySelectorAll('.chip')].map((c) => c.textContent).filter((t) => t !== 'Req' && t !== 'Adv') : null,
        !td || td.scrollWidth <= td.clientWidth];"""

VIEW_AREAS = {"baseline": ("refreshBaseline", "baseline-table"), "criteria": ("refreshCriteria", "criteria-table"),
              "wifi8": ("refreshWifi8", "wifi8-table"), "tests": ("refreshTests", "tests-table")}
PROBE_ANSWER = json.dumps(result("wifi8_rel_p95_latency", "pass", "again", {"p95_ms": 2}))

# (view, button, command held, text its row shows of the last result, idle label, answer given
# on release instead of the back end's: the probes run here and take their full time)
RUNNING_BUTTONS = [
    pytest.param("baseline", "[data-action='baseline-rerun'][data-id='bl_env_kernel_version']",
                 "remote_baseline_run_one", "kernel was fine", "Re-run", None, id="baseline-rerun"),
    pytest.param("baseline", ".view-head [data-action='baseline-run-all']", "remote_baseline_run_all", None, "Run all",
                 None, id="baseline-run-all"),
    pytest.param("criteria", "[data-action='criteria-rerun'][data-id='rfc_latency']", "remote_criteria_run_one",
                 "12.0 ms jitter", "Re-run", None, id="criteria-rerun"),
    pytest.param("criteria", "[data-action='criteria-rerun'][data-id='basic_probe_latency']", "probe_basic_latency",
                 "probe was fine", "Re-run", PROBE_ANSWER, id="criteria-probe"),
    pytest.param("criteria", ".view-head [data-action='criteria-run-all']", "remote_criteria_run_all", None, "Run all",
                 None, id="criteria-run-all"),
    pytest.param("wifi8", "[data-action='wifi8-run'][data-id='wifi8_rel_p95_latency']", "wifi8_rel_p95_latency_run",
                 "p95 1.00", "Re-run", PROBE_ANSWER, id="wifi8-run"),
    pytest.param("tests", "[data-action='tests-run'][data-id='max_throughput']", "remote_tests_run", None, "Run", None,
                 id="library-run"),
]


@pytest.mark.parametrize("view, button, command, last, idle, answer", RUNNING_BUTTONS)
def test_a_button_whose_call_runs_cannot_start_it_again(rigs, view, button, command, last, idle, answer):
    s, agent = rigs.console_on({
        "baseline_results": [result("bl_env_kernel_version", "pass", "kernel was fine")],
        "criteria_results": [result("rfc_latency", "pass", "ok", {"jitter_ms": 12}),
                             result("basic_probe_latency", "pass", "probe was fine", {"p95_ms": 1}),
                             result("wifi8_rel_p95_latency", "pass", "p95 was fine", {"p95_ms": 1})],
        "tests_active": None, "baseline_run_one": result("bl_env_kernel_version", "warn", "again"),
        "baseline_run_all": [], "criteria_run_one": result("rfc_latency", "pass", "again"), "criteria_run_all": [],
        "tests_run": {"run_id": "r", "test_id": "max_throughput", "status": "running"}})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    css, text = f"#v-{view} {button}", last or ""
    # At the window's smallest size, where the buttons' columns are narrowest.
    s.call("POST", "/window/rect", {"width": 960, "height": 600})
    harness.wait_until(lambda: js(s, "innerWidth") == 960, "the window size")
    s.execute(HOLD, [command])
    show(s, view, f"#{VIEW_AREAS[view][1]} .card")
    before = s.execute(BUTTON_STATE, css, text)
    assert before[:2] == [idle, False] and before[2] in (None, True) and before[4], before

    click(s, css)
    harness.wait_until(lambda: js(s, f"!!window.__held[{json.dumps(command)}]"), "the held call")
    running = s.execute(BUTTON_STATE, css, text)
    assert running[:2] == ["Running…", True] and running[4], running
    if last is not None:
        assert running[2:4] == [False, ["Running…"]], running
    # Clicked again, or its action started again, while the call is out: nothing more is sent.
    s.execute("document.querySelector(arguments[0]).click()", css)
    s.execute("const b = document.querySelector(arguments[0]); ACTIONS[b.dataset.action](b);", css)
    # A refresh of the view keeps showing the run.
    refresh(s, *VIEW_AREAS[view])
    assert s.execute(BUTTON_STATE, css, text) == running
    assert js(s, f"window.__sent[{json.dumps(command)}]") == 1

    s.execute("window.__release(arguments[0], arguments[1] === null ? undefined : arguments[1])", command, answer)
    harness.wait_until(lambda: s.execute(BUTTON_STATE, css, text)[:2] == [idle, False], "the idle button")
    assert js(s, f"window.__sent[{json.dumps(command)}]") == 1


def test_a_baseline_run_all_of_the_agent_may_outlast_twenty_seconds(rigs):
    s, agent = rigs.console_on({"baseline_results": []})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    ran = [result("bl_env_kernel_version", "pass", "ok")]
    agent.hold("baseline_run_all", ran)
    show(s, "baseline", "#baseline-table .card")
    click(s, "#v-baseline [data-action='baseline-run-all']")
    harness.wait_until(lambda: agent.called("baseline_run_all"), "the forwarded run")
    # Past the 20 s of the other remote commands, the Console still waits for the run.
    end = time.monotonic() + 22
    while time.monotonic() < end:
        assert "Run-all failed" not in toast_titles(s)
        time.sleep(0.5)
    agent.release("baseline_run_all")
    assert wait_toast(s, "Baseline complete — 1 pass, 0 fail, 0 warn")["body"] == "1 checks ran"
