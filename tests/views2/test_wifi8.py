"""The Console's Wi-Fi 8 view in the real window: the catalogue of a real Agent, probes
run on the Console, and the endurance chart drawn from stored evidence."""
import json

import pytest

from records import ENDURANCE_P95S, HOSTILE, endurance_result
from views2_helpers import (TOASTS, Refuse, banner_of, click, harness, js, refresh, row, show, tiles, toast_titles,
                            wait_js, wait_toast, nothing_ran, yellow)

READY = "#wifi8-table .card"


def card_heads(s):
    return js(s, "[...document.querySelectorAll('#wifi8-table .card h3')].map((h) => [h.firstChild.textContent,"
                 " ...[...h.querySelectorAll('.chip')].map((c) => c.className + ':' + c.textContent)])")


def test_the_catalogue_of_a_real_agent_and_a_short_probe_run_here(rigs):
    s = rigs.console(rigs.agent())
    show(s, "wifi8", READY)
    assert js(s, "[...document.querySelectorAll('#v-wifi8 .view-head h2 .chip')].map((c) => c.className + ':' +"
                 " c.textContent)") == ["chip warn:DRAFT — 802.11bn D2.0"]
    assert [t[:3] for t in tiles(s, "wifi8-summary")] == [
        ["Total tests", "18", "across 5 categories"], ["Spec basis", "D2.0", "IEEE 802.11bn (July 2026)"],
        ["Cert launch", "2027", "WFA CERTIFIED 8 target"], ["Runners wired", "3/18", "live UHR runners"]]
    assert banner_of(s, "wifi8-summary") == [
        "banner warn", "Draft-only tracking. Test definitions follow IEEE 802.11bn D2.0 (July 2026); the WFA UHR test "
        "plan is not published yet (target mid-2027). 3 of 18 rows have a live runner today — the rest are inventory "
        "that will get real runners as instrumentation lands. Do not read passing runs as certification-grade."]
    assert card_heads(s) == [
        ["Multi-AP Coordination (MAPC)", "chip info:4 tests"], ["Enhanced MLO", "chip info:4 tests"],
        ["Seamless Roaming", "chip info:4 tests"], ["Reliability KPIs", "chip info:4 tests", "chip ok:3 runnable"],
        ["Power / Efficiency", "chip info:2 tests"]]
    assert js(s, "[...document.querySelectorAll('#wifi8-table thead th')].slice(0, 4).map((th) => th.textContent)") == \
        ["Test", "Description", "Result / Draft spec", "Action"]

    def cells(test_id):
        return js(s, "[...[...document.querySelectorAll('#wifi8-table code')].find((c) => c.textContent === arguments[0])"
                     ".closest('tr').cells].map((c) => c.innerText.trim())", test_id)

    # Inventory rows: the pending chip, the draft clause and the planned length.
    assert cells("wifi8_mapc_cobf")[2:] == ["RUNNER PENDING\nIEEE 802.11bn D2.0 §35.14 (Co-BF)", "5 min"]
    assert cells("wifi8_mapc_npca")[3] == "4 min"
    assert cells("wifi8_rel_throughput_at_range")[3] == "5 min"
    # A runner without a result is ready to run.
    assert row(s, "wifi8_rel_p95_latency")[2:] == ["READY\nWFA UHR KPI — p95 ≤ 5 ms (AI/XR target)", "Run"]
    assert row(s, "wifi8_rel_stress_endurance")[3] == "Run"
    assert cells("wifi8_rel_p95_latency")[0] == "Reliability — p95 latency floor\nwifi8_rel_p95_latency"

    # A short probe of the Console against the Agent's echo port, then the view again.
    own = s.invoke("wifi8_rel_p95_latency_run", {"params": {"duration_ms": 300}})
    refresh(s, "refreshWifi8", "wifi8-table")
    got = row(s, "wifi8_rel_p95_latency")
    assert got[2].startswith(f"{own['status'].upper().replace('_', ' ')} {own['duration_ms']} ms\np50 ")
    assert " · p99.9 " in got[2] and got[3] == "Re-run"


def spark(s, test_id="wifi8_rel_stress_endurance"):
    """What the endurance row's chart draws, or None without a chart."""
    return s.execute("""const tr = document.querySelector(`tr [data-id="${arguments[0]}"]`).closest('tr');
const svg = tr.querySelector('.spark svg');
if (!svg) return null;
const attrs = (el, names) => Object.fromEntries(names.map((n) => [n, el.getAttribute(n)]));
return {
  size: attrs(svg, ['width', 'height', 'viewBox']),
  lines: [...svg.querySelectorAll('line')].map((l) => ({...attrs(l, ['y1', 'y2', 'x1', 'x2', 'stroke', 'stroke-width',
    'stroke-dasharray', 'opacity']), colour: getComputedStyle(l).stroke, tip: l.textContent})),
  rects: [...svg.querySelectorAll('rect')].map((r) => ({...attrs(r, ['x', 'y', 'width', 'height', 'fill', 'rx']),
    stub: r.classList.contains('spark-stub'), tip: r.querySelector('title').textContent})),
  caption: tr.querySelector('.spark-cap').textContent,
  captionColours: [...tr.querySelectorAll('.spark-cap span')].map((e) => getComputedStyle(e).color),
};""", test_id)


def standin_with(rigs, *results):
    s, agent = rigs.console_on({"criteria_results": list(results)})
    agent.set("tests_list_builtin", s.invoke("tests_list_builtin"))
    show(s, "wifi8", READY)
    return s, agent


def test_the_endurance_chart_of_six_buckets(rigs):
    s, _ = standin_with(rigs, endurance_result())
    chart = spark(s)
    assert chart["size"] == {"width": "200", "height": "42", "viewBox": "0 0 200 42"}
    # y_max is 15: 12 ms stands at 42 − 12 ÷ 15 × 42 = 8.40.
    bars = [(r["x"], r["y"], r["width"], r["height"], r["fill"]) for r in chart["rects"] if not r["stub"]]
    assert bars == [("0.50", "33.60", "32.33", "8.40", "#34d399"), ("33.83", "33.60", "32.33", "8.40", "#34d399"),
                    ("67.17", "30.80", "32.33", "11.20", "#34d399"), ("100.50", "25.20", "32.33", "16.80", "#fbbf24"),
                    ("133.83", "8.40", "32.33", "33.60", "#f87171")]
    assert all(r["rx"] == "1" for r in chart["rects"] if not r["stub"])
    stub = [r for r in chart["rects"] if r["stub"]]
    assert [(r["x"], r["y"], r["height"], r["tip"]) for r in stub] == [("167.17", "40.00", "2", "bucket 6: no samples")]
    assert chart["rects"][4]["tip"] == "bucket 5: p50 6.00 · p95 12.00 · p99 12.50 ms · 60000 samples"
    # Below the bars: the dotted 5 ms target, then the dashed baseline at the first bucket's 3 ms.
    assert chart["lines"] == [
        {"y1": "28.00", "y2": "28.00", "x1": "0", "x2": "200.00", "stroke": "#34d399", "stroke-width": "0.5",
         "stroke-dasharray": "1 3", "opacity": "0.5", "colour": "rgb(52, 211, 153)",
         "tip": "UHR strict p95 target (5 ms)"},
        {"y1": "33.60", "y2": "33.60", "x1": "0", "x2": "200.00", "stroke": None, "stroke-width": "0.5",
         "stroke-dasharray": "2 2", "opacity": None, "colour": "rgb(219, 227, 238)", "tip": ""}]
    assert chart["caption"] == "p95 per bucket · ≤5/≤10/>10 ms · dashed = baseline"
    assert chart["captionColours"] == ["rgb(52, 211, 153)", "rgb(251, 191, 36)", "rgb(248, 113, 113)"]
    # The probe block above the chart, with the drift line in yellow.
    assert row(s, "wifi8_rel_stress_endurance")[2].split("\n")[:5] == [
        "WARN 1800123 ms", "p50 1.20 · p95 3.46 · p99 12.50 · p99.9 25.00 ms", "load: pass",
        "6 buckets · drift 4.00× ⚠", "p95 per bucket · ≤5/≤10/>10 ms · dashed = baseline"]
    assert js(s, "[...document.querySelectorAll('.probe-block .p-small')].map((e) => getComputedStyle(e).color)") == \
        ["rgb(52, 211, 153)", yellow()]


def evidence(buckets):
    return json.dumps({"overall": {}, "bucket_ms": 300000, "buckets": buckets})


CHART_CASES = [
    # (evidence, p95s of a stored run instead, bars as (y, height, fill), stubs, 5 ms line y, tooltips)
    pytest.param(None, [10, 40], [("33.25", "8.75", "#fbbf24"), ("7.00", "35.00", "#f87171")], 0, "37.63", {},
                 id="scales-to-48"),
    # A sliver still stands 1 unit high.
    pytest.param(evidence([{"count": 5, "p95_us": 10}, {"count": 5, "p95_us": 12000}]), None,
                 [("41.00", "1.00", "#34d399"), ("8.40", "33.60", "#f87171")], 0, "28.00",
                 {0: "bucket 1: p50 — · p95 0.01 · p99 — ms · 5 samples"}, id="at-least-1-unit"),
    # Values that are not finite numbers count as buckets without samples; markup stays text.
    pytest.param(evidence([HOSTILE, {"count": HOSTILE, "p95_us": 5000}, {"count": 10, "p95_us": "NaN"}, None,
                           {"count": 10, "p95_us": 4000, "p50_us": HOSTILE, "p99_us": "1e999"}]), None,
                 [("30.80", "11.20", "#34d399")], 4, "28.00",
                 {0: "bucket 1: no samples", 4: "bucket 5: p50 — · p95 4.00 · p99 — ms · 10 samples"},
                 id="hostile-buckets"),
]


@pytest.mark.parametrize("text, p95s, bars, stubs, line5, tips", CHART_CASES)
def test_chart_scale_and_unreadable_buckets(rigs, text, p95s, bars, stubs, line5, tips):
    record = endurance_result(p95s) if p95s else endurance_result(evidence=text)
    s, _ = standin_with(rigs, record)
    chart = spark(s)
    assert [(r["y"], r["height"], r["fill"]) for r in chart["rects"] if not r["stub"]] == bars
    assert sum(r["stub"] for r in chart["rects"]) == stubs
    assert chart["lines"][0]["y1"] == line5
    assert {i: chart["rects"][i]["tip"] for i in tips} == tips
    assert nothing_ran(s)


@pytest.mark.parametrize("text", ["{not json", "null", "[]", '{"buckets": []}', '{"buckets": {"0": 1}}',
                                  evidence([{"count": 0, "p95_us": 3000}, {}])])
def test_evidence_without_a_chart_keeps_the_row(rigs, text):
    s, _ = standin_with(rigs, endurance_result(evidence=text))
    assert spark(s) is None
    got = row(s, "wifi8_rel_stress_endurance")
    assert got[2].startswith("WARN 1800123 ms\np50 1.20 · p95 3.46") and got[3] == "Re-run"


def test_hostile_results_and_the_consoles_own_record(rigs):
    hostile = endurance_result()
    hostile.update(message=HOSTILE, evidence=evidence([{"count": 3, "p95_us": 2000}]) + HOSTILE)
    p95 = dict(endurance_result(), test_id="wifi8_rel_p95_latency", status=HOSTILE, message=HOSTILE, evidence=HOSTILE)
    # A stored result of an inventory test is not shown.
    inventory = dict(endurance_result(), test_id="wifi8_mapc_cobf", message="not shown")
    s, agent = standin_with(rigs, hostile, p95, inventory)
    assert spark(s) is None
    assert row(s, "wifi8_rel_p95_latency")[2].startswith("NOT RUN 1800123 ms\np50 ")
    assert js(s, "document.body.innerText.includes('not shown')") is False
    assert nothing_ran(s)

    # A short run on the Console itself: its record takes the place of the Agent's.
    own = s.invoke("wifi8_rel_stress_endurance_run", {"params": {"duration_ms": 200}})
    refresh(s, "refreshWifi8", "wifi8-table")
    assert row(s, "wifi8_rel_stress_endurance")[2].startswith(
        f"{own['status'].upper().replace('_', ' ')} {own['duration_ms']} ms")
    assert agent.called("criteria_run_one") == []


def test_a_run_from_the_view_leaves_it_usable_and_reports_on_its_own(rigs):
    s, agent = standin_with(rigs)
    s.execute("runWifi8One('wifi8_mapc_cobf')")
    t = wait_toast(s, "No runner")
    assert "warn" in t["kind"].split() and t["body"] == "wifi8_mapc_cobf is inventory only"

    click(s, "#v-wifi8 [data-action='wifi8-run'][data-id='wifi8_rel_p95_latency']")
    assert wait_toast(s, "Running wifi8_rel_p95_latency…")["body"] == "HDR probe — may take up to 30s."
    # The probe takes its full 30 s; meanwhile the other views open and this one refreshes,
    # its row showing the run and its button disabled.
    show(s, "criteria", "#criteria-table .card")
    show(s, "wifi8", READY)
    assert row(s, "wifi8_rel_p95_latency")[2:] == ["RUNNING…", "Running…"]
    assert js(s, "document.querySelector('tr [data-id=\"wifi8_rel_p95_latency\"]').disabled") is True

    title = harness.wait_until(lambda: next((t for t in toast_titles(s) if t.startswith("wifi8_rel_p95_latency: ")),
                                            None), "the run's notice", timeout=120)
    own = next(r for r in s.invoke("criteria_results") if r["test_id"] == "wifi8_rel_p95_latency")
    assert title == f"wifi8_rel_p95_latency: {own['status']}"
    wait_js(s, "document.querySelector('tr [data-id=\"wifi8_rel_p95_latency\"]').textContent === 'Re-run'")


def test_a_catalogue_failure_is_reported(rigs):
    s, agent = standin_with(rigs)
    agent.set("tests_list_builtin", Refuse("tests_list_builtin: <i>down</i>"))
    s.execute("document.getElementById('toasts').replaceChildren(); refreshWifi8();")
    t = wait_toast(s, "Wi-Fi 8 catalog failed")
    assert "err" in t["kind"].split() and t["body"] == "tests_list_builtin: <i>down</i>"
    # The view keeps what it showed.
    assert js(s, "document.querySelectorAll('#wifi8-table .card').length") == 5
    assert [t["title"] for t in s.execute(TOASTS)] == ["Wi-Fi 8 catalog failed"]
