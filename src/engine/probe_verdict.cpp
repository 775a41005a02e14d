// The rules that judge and report a probe run: drift over the buckets, the verdict, the
// result line.
#include <algorithm>

#include "core/text.hpp"
#include "engine/probe.hpp"

namespace {
// The limit is inclusive: with a baseline of 2.00 ms, a worst bucket of 3.00 ms counts as drift
// (ratio 1.5), while 2.99 ms (1.495) does not.
constexpr double drift_limit = 1.5;
}

// The flag is stored among the numeric values as 0 or 1, so 0.5 tells the two apart. A missing
// key, as after a run with no populated bucket, reads as not drifted.
bool ProbeDrift::drifted() const {
    auto it = values.find("drifted");
    return it != values.end() && it->second > 0.5;
}

ProbeDrift bucket_drift(const BucketedSummary& summary) {
    ProbeDrift out;
    std::uint64_t populated = 0;
    double baseline = 0, worst = 0, best = 0;
    for (const ProbeSummary& b : summary.buckets) {
        if (b.count == 0) continue;
        const double p95_ms = static_cast<double>(b.p95_us) / 1000;
        if (populated == 0) {
            // The first bucket with samples is the baseline, even when a later one is faster. The
            // floor of 0.001 ms keeps the ratio below from dividing by zero; worst and best keep
            // the unfloored value.
            baseline = std::max(p95_ms, 0.001);
            worst = best = p95_ms;
        }
        worst = std::max(worst, p95_ms);
        best = std::min(best, p95_ms);
        ++populated;
    }
    out.values["bucket_count"] = static_cast<double>(summary.buckets.size());
    out.values["bucket_populated"] = static_cast<double>(populated);
    out.values["bucket_ms"] = static_cast<double>(summary.bucket_ms);
    // Without samples there is no baseline, so only the three bucket figures are set and the drift
    // keys stay absent, which drifted() accepts.
    if (populated == 0) return out;

    const double ratio = worst / baseline;
    const bool drifted = ratio >= drift_limit;
    out.values["baseline_p95_ms"] = baseline;
    out.values["max_bucket_p95_ms"] = worst;
    out.values["min_bucket_p95_ms"] = best;
    out.values["drift_ratio"] = ratio;
    out.values["drifted"] = drifted ? 1 : 0;
    out.note = std::to_string(summary.buckets.size()) + " buckets \u00b7 baseline p95 " + fixed_text(baseline, 2) +
               " \u2192 worst " + fixed_text(worst, 2) + " ms \u00b7 drift " + fixed_text(ratio, 2) + "\u00d7" +
               (drifted ? " \u26a0" : "");
    return out;
}

ResultStatus probe_verdict(std::uint64_t received, std::uint64_t count, double metric_ms, double loss_pct,
                           const ProbeLimits& limits, bool drifted) {
    // Echoes counted without a single recorded round trip measure nothing: no p95 of 0 passes.
    if (received == 0 || count == 0) return ResultStatus::fail;
    // Comparisons with NaN are false: a value that is not a number meets no limit.
    if (metric_ms <= limits.pass_ms && loss_pct <= limits.pass_loss_pct)
        return drifted ? ResultStatus::warn : ResultStatus::pass;
    // Both limits must hold for each grade. With pass at 10 ms and 1% and warn at 20 ms and 3%, a
    // run of 8 ms with 2% loss misses pass on loss alone and lands here as a warning.
    if (metric_ms <= limits.warn_ms && loss_pct <= limits.warn_loss_pct) return ResultStatus::warn;
    return ResultStatus::fail;
}

std::string probe_message(const std::string& address, std::uint16_t echo_port, const std::string& label,
                          const std::string& load_label, const ProbeSummary& summary,
                          const std::optional<std::string>& drift_note) {
    const auto ms = [](std::uint64_t us) { return fixed_text(static_cast<double>(us) / 1000, 2); };
    std::string out = address + ":" + std::to_string(echo_port) + " \u00b7 " + label + " \u00b7 " + load_label +
                      " \u00b7 " + std::to_string(summary.count) + " probes \u00b7 p50 " + ms(summary.p50_us) +
                      " / p95 " + ms(summary.p95_us) + " / p99 " + ms(summary.p99_us) + " / p99.9 " +
                      ms(summary.p99_9_us) + " ms \u00b7 loss " + fixed_text(summary.loss_ratio * 100, 2) + "%";
    // Short of the asked rate by more than 2 % (written so that exactly 98 % is not short).
    if (summary.rate_reached_pps * 50 < static_cast<double>(summary.rate_pps) * 49)
        out += " \u00b7 rate reached " + fixed_text(summary.rate_reached_pps, 1) + "/s of " +
               std::to_string(summary.rate_pps) + "/s asked";
    if (drift_note) out += " \u00b7 " + *drift_note;
    return out;
}
