"""Stored records the Console's automation views are shown against: results, runs and
reports as a paired Agent (or the Console itself, for its probes) would send them."""
import json

HOSTILE = '<img src=x onerror="window.__pwned=1">"\'</script>&amp;'


def result(test_id, status, message="", metrics=None, evidence=None, duration_ms=12, ran_at=1700000000):
    return {"test_id": test_id, "status": status, "message": message, "metrics": metrics or {},
            "evidence": evidence, "duration_ms": duration_ms, "ran_at": ran_at}


def bucket(p95_ms, count=60000):
    """One ProbeSummary of a bucketed run; None gives a bucket without samples."""
    if p95_ms is None:
        return {"sent": 0, "received": 0, "lost": 0, "loss_ratio": 0.0, "count": 0, "mean_us": 0, "min_us": 0,
                "max_us": 0, "p50_us": 0, "p95_us": 0, "p99_us": 0, "p99_9_us": 0, "duration_ms": 300000,
                "rate_pps": 200}
    us = int(p95_ms * 1000)
    return {"sent": count, "received": count, "lost": 0, "loss_ratio": 0.0, "count": count, "mean_us": us // 2,
            "min_us": us // 4, "max_us": us * 2, "p50_us": us // 2, "p95_us": us, "p99_us": us + 500,
            "p99_9_us": us * 2, "duration_ms": 300000, "rate_pps": 200}


def bucketed_evidence(p95s):
    buckets = [bucket(v) for v in p95s]
    return json.dumps({"overall": bucket(max(v for v in p95s if v is not None)), "bucket_ms": 300000,
                       "buckets": buckets}, separators=(",", ":"))


# The endurance example: five populated buckets and one without samples.
ENDURANCE_P95S = [3, 3, 4, 6, 12, None]

PROBE_METRICS = {"p50_ms": 1.2, "p95_ms": 3.456, "p99_ms": 12.5, "p99_9_ms": 25.0, "mean_ms": 1.5, "min_ms": 0.3,
                 "max_ms": 40.0, "loss_pct": 0.0, "sent": 1000, "received": 1000, "count": 1000, "rate_pps": 200,
                 "load_status_code": 0}


def endurance_result(p95s=ENDURANCE_P95S, evidence=None, **metrics):
    m = {**PROBE_METRICS, "bucket_count": len(p95s), "bucket_populated": sum(v is not None for v in p95s),
         "drift_ratio": 4.0, "drifted": 1, "load_status_code": 1, **metrics}
    return result("wifi8_rel_stress_endurance", "warn", "endurance done ⚠", m,
                  bucketed_evidence(p95s) if evidence is None else evidence, duration_ms=1800123)


def showcase(catalogue):
    """Answers of a stand-in Agent that put every view into a busy state, for the screenshots."""
    checks = [t["id"] for t in catalogue if t["section"] == "baseline"]
    statuses = ["pass", "pass", "warn", "fail", "skip", "not_configured"]
    baseline = [result(i, statuses[n % len(statuses)], "checked" if n % 3 else "") for n, i in enumerate(checks[:20])]
    criteria = [
        result("basic_association", "pass", "associated in 412 ms"),
        result("tcp_goodput_dl", "pass", "ok", {"mbps": 941.2}),
        result("udp_high_load", "warn", "loss above target", {"mbps": 52.3, "loss_pct": 1.5}),
        result("basic_ping_rtt", "pass", "47/50 replies", {"avg_ms": 1.234, "p50_ms": 1.1, "p95_ms": 2.2,
                                                           "loss_pct": 6, "replies": 47, "expected": 50}),
        result("basic_link_rate", "pass", "", {"tx_mbps": 1200.5, "rx_mbps": 800}),
        result("udp_packet_size_sweep", "pass", "", {"mbps_64": 12.4, "mbps_512": 300.2, "mbps_1500": 850.6}),
        result("range_dl", "skip", "needs the wired RF rig"),
        endurance_result(),
        result("wifi8_rel_p95_latency", "pass", "UHR under load", {**PROBE_METRICS, "load_status_code": 1}),
    ]
    active = {"run_id": "9b1c", "test_id": "max_throughput", "started_at": 1700000000, "finished_at": None,
              "status": "running", "notes": "Phase 1 stub — no real execution yet"}
    reports = [{"run_id": "r1", "test_id": "max_throughput", "test_name": "Max throughput", "started_at": 0,
                "duration_secs": 120, "verdict": "pass", "headline": "941 Mbps"}]
    return {"tests_list_builtin": catalogue, "baseline_results": baseline, "criteria_results": criteria,
            "tests_active": active, "reports_list": reports}
