"""The Console's Test Library and Reports views in the real window: the catalogue and the
one recorded run of a real Agent, and stored reports of a stand-in Agent."""
import pytest

from records import HOSTILE
from views2_helpers import (TOASTS, Refuse, click, js, show, toast_titles, wait_js, wait_toast, nothing_ran)

READY = "#tests-table .card"


def action_of(s, test_id):
    return js(s, "(() => { const b = document.querySelector(`#tests-table [data-id=\"${arguments[0]}\"]`);"
                 " return [b.textContent, b.className, b.dataset.action]; })()", test_id)


def test_the_library_of_a_real_agent_with_run_refusal_and_cancel(rigs):
    s = rigs.console(rigs.agent())
    catalogue = s.invoke("tests_list_builtin")
    show(s, "tests", READY)
    assert js(s, "[...document.querySelectorAll('#tests-table .lib-head')].map((h) => [h.querySelector('h4')"
                 ".textContent, h.querySelector('.chip').className, h.querySelector('.chip').textContent,"
                 " h.querySelector('use').getAttribute('href')])") == [
        ["General Performance", "chip neutral", "7 tests", "#i-live"],
        ["Wi-Fi Alliance", "chip neutral", "26 tests", "#i-shield"]]
    general = js(s, "[...document.querySelectorAll('#tests-table .gen-table tbody tr')].map((tr) =>"
                    " [...tr.cells].map((c) => c.innerText.trim()))")
    assert len(general) == 7 and {g[3] for g in general} == {"Wi-Fi 5"}
    soak = next(g for g in general if g[0] == "Stress / soak")
    assert soak[2:] == ["OTA + Wired", "Wi-Fi 5", "8 hr", "Run"]
    assert js(s, "document.querySelector('#tests-table .banner').className + ':' +"
                 " document.querySelector('#tests-table .banner use').getAttribute('href')") == "banner warn:#i-info"
    assert js(s, "document.querySelector('#tests-table .banner').textContent").startswith(
        "Aligned, not certified. These tests mirror the behaviors in Wi-Fi Alliance certification test plans, so you")

    programs = js(s, "[...document.querySelectorAll('#tests-table .card')].map((c) => [c.querySelector('h3')"
                     ".firstChild.textContent, c.querySelector('h3 .chip').className, c.querySelector('h3 .chip')"
                     ".textContent, c.querySelectorAll('tbody tr').length])")
    assert [p[0] for p in programs] == ["Wi-Fi 6", "Wi-Fi 6E", "Wi-Fi 7", "Vantage", "Voice-Enterprise",
                                        "Agile Multiband", "WPA3", "Optimized Connectivity"]
    assert {p[1] for p in programs} == {"chip mlo"} and all(p[2] == str(p[3]) for p in programs)
    assert sum(p[3] for p in programs) == 26
    wfa = [t for t in catalogue if t["section"] == "wfa"]
    coverage = js(s, "[...document.querySelectorAll('#tests-table .wfa-table tbody tr')].map((tr) =>"
                     " tr.cells[2].querySelector('.chip').className + ':' + tr.cells[2].textContent)")
    assert sorted(coverage) == sorted("chip ok:Full" if t["coverage"] == "full" else "chip info:Functional" for t in wfa)
    first = js(s, "[...document.querySelector('#tests-table .wfa-table tbody tr').cells].map((c) => c.innerText.trim())")
    assert first[0] == f"{wfa[0]['name']}\n{wfa[0]['wfa_ref']}"

    click(s, "#tests-table [data-action='tests-run'][data-id='max_throughput']")
    assert wait_toast(s, "Started max_throughput")["body"] == "Phase 1 stub — no real execution yet"
    wait_js(s, "document.querySelector('#tests-table [data-id=\"max_throughput\"]').dataset.action === 'tests-cancel'")
    assert action_of(s, "max_throughput") == ["Cancel", "btn danger small", "tests-cancel"]

    # A second run is refused by the Agent; the first stays running.
    click(s, "#tests-table [data-action='tests-run'][data-id='voip_quality']")
    t = wait_toast(s, "Run failed")
    assert "err" in t["kind"].split() and t["body"] == "another test is already running"
    assert s.invoke("remote_tests_active")["test_id"] == "max_throughput"

    click(s, "#tests-table [data-action='tests-cancel'][data-id='max_throughput']")
    assert "ok" in wait_toast(s, "Cancelled")["kind"].split()
    wait_js(s, "document.querySelector('#tests-table [data-id=\"max_throughput\"]').dataset.action === 'tests-run'")
    assert action_of(s, "max_throughput") == ["Run", "btn small", "tests-run"]
    assert s.invoke("remote_tests_active")["status"] == "cancelled"


def test_the_reports_of_a_real_agent_are_empty(rigs):
    s = rigs.console(rigs.agent())
    show(s, "reports", "#reports-table .empty")
    assert js(s, "[document.querySelector('#reports-table .em-title').textContent,"
                 " document.querySelector('#reports-table .em-body').textContent]") == [
        "No reports yet", "Run a test from the Test Library to produce one."]


def report(**fields):
    return {"run_id": "r1", "test_id": "max_throughput", "test_name": "Max throughput", "started_at": 0,
            "duration_secs": 42, "verdict": "pass", "headline": "ok", **fields}


REPORT_ROWS = [
    (report(), ["Max throughput", "1970-01-01 00:00", "42s", "pass"]),
    (report(test_name=HOSTILE, verdict=HOSTILE, started_at=1700000059, duration_secs="7"),
     [HOSTILE, "2023-11-14 22:14", "7s", HOSTILE]),
    (report(started_at=1e300, duration_secs=None, test_name=None), ["", "—", "—", "pass"]),
]


def test_stored_reports_in_the_list_order(rigs):
    s, agent = rigs.console_on({"reports_list": [r for r, _ in REPORT_ROWS]})
    show(s, "reports", "#reports-table table")
    assert js(s, "[...document.querySelectorAll('#reports-table th')].map((th) => th.textContent)") == \
        ["Test", "Started", "Duration", "Verdict"]
    assert js(s, "[...document.querySelectorAll('#reports-table tbody tr')].map((tr) =>"
                 " [...tr.cells].map((c) => c.textContent))") == [cells for _, cells in REPORT_ROWS]
    assert nothing_ran(s)

    # A failing list reads as no reports, without a notice.
    agent.set("reports_list", Refuse("reports: gone"))
    s.execute("refreshReports()")
    wait_js(s, "!!document.querySelector('#reports-table .empty')")
    assert toast_titles(s) == []


@pytest.mark.parametrize("method, call, title", [
    ("tests_list_builtin", "refreshTests()", "Tests failed"),
    ("tests_run", "runTest('max_throughput')", "Run failed"),
    ("tests_cancel", "cancelTest()", "Cancel failed"),
])
def test_library_failures_end_in_a_notice(rigs, method, call, title):
    s, agent = rigs.console_on({"tests_active": Refuse("active: gone")})
    catalogue = s.invoke("tests_list_builtin")
    agent.set("tests_list_builtin", [dict(t, name=HOSTILE, wfa_ref=HOSTILE) if t["id"] == "be_mlo_setup" else t
                                     for t in catalogue])
    # An unreadable active run counts as none.
    show(s, "tests", READY)
    assert js(s, "document.querySelectorAll('#tests-table [data-action=\"tests-cancel\"]').length") == 0
    agent.set(method, Refuse(f"{method}: <b>no</b>"))
    s.execute(call)
    t = wait_toast(s, title)
    assert "err" in t["kind"].split() and t["body"] == f"{method}: <b>no</b>"
    assert js(s, "document.querySelectorAll('#tests-table .card').length") == 8
    assert nothing_ran(s)
    assert [t["title"] for t in s.execute(TOASTS)] == [title]
