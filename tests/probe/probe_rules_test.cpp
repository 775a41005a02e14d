// The pure rules of the probe: verdict, message, drift, load label, parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json_reader.hpp"
#include "engine/probe.hpp"

namespace {

TEST(ProbeVerdict, FirstRuleThatApplies) {
    const ProbeLimits limits{20, 50, 1, 5};
    // Every comparison with NaN is false. A value must therefore be tested for lying within a
    // limit; a test for lying above it would let NaN pass.
    const double nan = std::nan("");
    struct Case {
        // The two counts are separate because either one at zero fails the probe, however good the
        // latency and loss look.
        std::uint64_t received, count;
        double metric_ms, loss_pct;
        bool drifted;
        ResultStatus want;
    };
    // The limits are inclusive: 20 ms still passes and 50 ms still warns, while 20.001 warns and
    // 50.5 fails. The worse of latency and loss decides, so 1 ms with 5.1% loss fails. Drift turns
    // a pass into a warning, but neither makes a warning worse nor saves a failure. A negative
    // loss lies below each limit and passes.
    const Case cases[] = {
        {0, 0, 1, 0, false, ResultStatus::fail},
        // echoes counted but no round trip recorded: nothing was measured
        {10, 0, 0, 0, false, ResultStatus::fail},
        {10, 10, 20, 1, false, ResultStatus::pass},
        {10, 10, 20, 1, true, ResultStatus::warn},
        {10, 10, 20.001, 0, false, ResultStatus::warn},
        {10, 10, 1, 1.5, false, ResultStatus::warn},
        {10, 10, 50, 5, true, ResultStatus::warn},
        {10, 10, 50.5, 0, false, ResultStatus::fail},
        {10, 10, 1, 5.1, true, ResultStatus::fail},
        {10, 10, nan, 0, false, ResultStatus::fail},
        {10, 10, 1, nan, false, ResultStatus::fail},
        {10, 10, 1, -100, false, ResultStatus::pass},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe_verdict(c.received, c.count, c.metric_ms, c.loss_pct, limits, c.drifted), c.want)
            << c.received << " " << c.count << " " << c.metric_ms << " " << c.loss_pct << " " << c.drifted;
}

// Count and p95 are what the drift tests vary: a count of 0 stands for a bucket without round
// trips, whose p95 must then be ignored.
ProbeSummary summary_with(std::uint64_t count, std::uint64_t p95_us) {
    ProbeSummary s;
    s.count = count;
    s.p95_us = p95_us;
    return s;
}

TEST(ProbeMessage, TheResultLine) {
    // Times are stored in µs and printed in ms with two decimals, so 5678 becomes 5.68 and 123456
    // becomes 123.46; the ratio 0.0125 becomes 1.25%. The rate fields stay 0, which keeps the
    // remark about a rate that was not reached out of the line.
    ProbeSummary s;
    s.count = 1000;
    s.p50_us = 1234;
    s.p95_us = 5678;
    s.p99_us = 10000;
    s.p99_9_us = 123456;
    s.loss_ratio = 0.0125;
    EXPECT_EQ(probe_message("agent.lan", 7746, "wire smoke", "unloaded", s, std::nullopt),
              "agent.lan:7746 \u00b7 wire smoke \u00b7 unloaded \u00b7 1000 probes \u00b7 p50 1.23 / p95 5.68 / "
              "p99 10.00 / p99.9 123.46 ms \u00b7 loss 1.25%");
    // With no round trip the four percentiles are still printed, as 0.00, so the line keeps its
    // form. A note follows the loss with a separator of its own; without a note the separator goes
    // as well.
    EXPECT_EQ(probe_message("a", 1, "l", "load[pass]", ProbeSummary{}, std::string("note")),
              "a:1 \u00b7 l \u00b7 load[pass] \u00b7 0 probes \u00b7 p50 0.00 / p95 0.00 / p99 0.00 / p99.9 0.00 ms "
              "\u00b7 loss 0.00% \u00b7 note");
}

TEST(ProbeMessage, ARateFallenShortByMoreThanTwoPercentIsSaid) {
    struct Case {
        std::uint32_t asked;
        double reached;
        const char* said;  // what follows the loss
    };
    // For 10000 asked the border is 9800, which is still accepted, while 9799.9 is reported. For
    // 200 asked it is 196, so 130 is well below. A rate of 0 asked must not produce a remark.
    const Case cases[] = {
        {10000, 10000.0, ""},
        {10000, 9800.0, ""},
        {10000, 9799.9, " \u00b7 rate reached 9799.9/s of 10000/s asked"},
        {200, 130.0, " \u00b7 rate reached 130.0/s of 200/s asked"},
        {1, 0.0, " \u00b7 rate reached 0.0/s of 1/s asked"},
        // nothing asked: a summary of a record that has no rates
        {0, 0.0, ""},
    };
    for (const Case& c : cases) {
        ProbeSummary s;
        s.rate_pps = c.asked;
        s.rate_reached_pps = c.reached;
        // The other fields keep their zero defaults, so the rate remark is the only part of the
        // line that changes from case to case.
        const std::string head =
            "a:1 \u00b7 l \u00b7 unloaded \u00b7 0 probes \u00b7 p50 0.00 / p95 0.00 / p99 0.00 / p99.9 0.00 ms \u00b7 loss 0.00%";
        EXPECT_EQ(probe_message("a", 1, "l", "unloaded", s, std::nullopt), head + c.said);
        // the drift note stays last
        EXPECT_EQ(probe_message("a", 1, "l", "unloaded", s, std::string("note")), head + c.said + " \u00b7 note");
    }
}

TEST(ProbeSummaryOf, CountsAndRates) {
    LatencyHistogram h;
    ASSERT_TRUE(h.record(250, 4));
    // The first argument holds sent, received, duplicates and the time spent sending, in that
    // order; the last two are the duration in ms and the rate asked for. The time behind the rate
    // reached is thus separate from the reported 5200 ms, which would give 192.1.
    const ProbeSummary s = probe_summary({999, 990, 7, std::chrono::microseconds(5'000'100)}, h, 5200, 200);
    EXPECT_EQ(s.sent, 999u);
    EXPECT_EQ(s.received, 990u);
    EXPECT_EQ(s.lost, 9u);
    EXPECT_DOUBLE_EQ(s.loss_ratio, 1 - 990.0 / 999);
    // The count comes from the histogram's 4 recorded round trips, not from the 990 echoes
    // received.
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.duplicates, 7u);
    // 999 in 5.0001 s: 199.796…/s
    EXPECT_DOUBLE_EQ(s.rate_reached_pps, 199.8);
    EXPECT_EQ(s.duration_ms, 5200u);
    EXPECT_EQ(s.rate_pps, 200u);

    // Zero sends and zero elapsed time would both be divisors; each ratio must come out as 0.0 and
    // not as NaN or infinity.
    const ProbeSummary nothing_sent = probe_summary({0, 0, 0, std::chrono::nanoseconds(0)}, LatencyHistogram{}, 0, 1);
    EXPECT_EQ(nothing_sent.rate_reached_pps, 0.0);
    EXPECT_EQ(nothing_sent.loss_ratio, 0.0);
    // More echoes than sends can never be counted; were they, loss would still not turn negative.
    const ProbeSummary more = probe_summary({10, 12, 0, std::chrono::seconds(1)}, LatencyHistogram{}, 0, 10);
    // In unsigned arithmetic 10 - 12 would wrap to 2^64 - 2, so the subtraction has to stop at
    // zero.
    EXPECT_EQ(more.lost, 0u);
    EXPECT_EQ(more.loss_ratio, 0.0);
}

// 1,001,000,999 round trips, the lowest 999,999,998 of them at 100 µs: rank 999,999,999 of
// p99.9 lies above them.
TEST(ProbeSummaryOf, TheTailRankIsExactAtABillionRoundTrips) {
    // 99.9% of 1,001,000,999 is 999,999,998.001, which rounds up to rank 999,999,999. A
    // calculation that loses the last thousandth ends one rank lower and reports 100 µs instead of
    // the slow group.
    LatencyHistogram h;
    ASSERT_TRUE(h.record(100, 999'999'998));
    ASSERT_TRUE(h.record(5000, 1'001'001));
    const ProbeSummary s = probe_summary({1'001'000'999, 1'001'000'999, 0, std::chrono::seconds(1)}, h, 1000, 1);
    EXPECT_EQ(s.p50_us, 100u);
    EXPECT_EQ(s.p99_us, 100u);
    // The histogram groups large values in steps and reports the top of a step, so 5000 reads as
    // 5003, while 100 is still exact.
    EXPECT_EQ(s.p99_9_us, 5003u);
}

TEST(EchoWindow, EachSequenceNumberOnceWithinTheWindow) {
    using Echo = EchoWindow::Echo;
    // tried() gives out the next sequence number, whether or not the send worked, and take() tells
    // what an echo with a given number is worth. An echo counts as received only when the answer
    // is first.
    EchoWindow w;
    EXPECT_EQ(w.take(0), Echo::never_sent);
    for (int i = 0; i < 3; ++i) w.tried(true);
    w.tried(false);  // 3 did not go out
    // The failed send used up number 3, so four numbers are taken and the next one is 4.
    EXPECT_EQ(w.next(), 4u);
    EXPECT_EQ(w.take(1), Echo::first);
    EXPECT_EQ(w.take(1), Echo::repeat);
    EXPECT_EQ(w.take(2), Echo::first);
    // A number whose send failed is marked as already taken, so a stray echo that carries it can't
    // count as received.
    EXPECT_EQ(w.take(3), Echo::repeat);
    EXPECT_EQ(w.take(4), Echo::never_sent);
    // The highest 64-bit number must be compared as it is; adding to it before the comparison
    // would wrap it to a small one.
    EXPECT_EQ(w.take(~std::uint64_t{0}), Echo::never_sent);

    // A whole window later: 0 to 3 have left it; the slot of 1 serves its successor afresh.
    while (w.next() < probe_echo_window + 4) w.tried(true);
    // After probe_echo_window + 4 tries, the numbers from 4 to probe_echo_window + 3 are inside
    // the window. Number 3 is the newest one outside it and 4 the oldest one inside.
    EXPECT_EQ(w.take(0), Echo::too_old);
    EXPECT_EQ(w.take(3), Echo::too_old);
    EXPECT_EQ(w.take(4), Echo::first);
    // This number shares its slot with 1, which was taken above. Unless tried() clears the slot,
    // its first echo would pass for a repeat.
    EXPECT_EQ(w.take(probe_echo_window + 1), Echo::first);
    EXPECT_EQ(w.take(probe_echo_window + 1), Echo::repeat);
    // Here the slot was last marked by the failed send of 3, and that mark must be gone as well.
    EXPECT_EQ(w.take(probe_echo_window + 3), Echo::first);
    EXPECT_EQ(w.take(probe_echo_window + 4), Echo::never_sent);
}

namespace pacing {
using namespace std::chrono_literals;
using Clock = ProbePacer::Clock;
// The pacer is handed every time from outside, so these tests use invented times, run without
// waiting and expect exact results.
const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(ProbePacer, EachWaitIsWhatIsLeftOfTheIntervalSinceThePreviousSend) {
    ProbePacer p(100us);
    EXPECT_EQ(p.next_wake(t0), t0);  // the first goes at once
    p.sent(t0);
    // 30 µs already spent on this send and its echoes: 70 µs are left.
    EXPECT_EQ(p.next_wake(t0 + 30us), t0 + 100us);
    // Late: at once, and the next one counts from this late send (no grid at t0 + 200 µs).
    EXPECT_EQ(p.next_wake(t0 + 150us), t0 + 150us);
    // The send that came 50 µs late is the new base: 150 + 100 gives 250 µs.
    p.sent(t0 + 150us);
    EXPECT_EQ(p.next_wake(t0 + 160us), t0 + 250us);
}

TEST(ProbePacer, AsksToBeWokenAsEarlyAsWakeUpsComeLate) {
    ProbePacer p(1ms);
    Clock::time_point t = t0;
    Clock::duration last_gap{};
    // Each round sends, asks for the next wake-up, reports that it came 20 µs late and sends again
    // at that moment. With no lateness learned the gap is 1020 µs; with a lead of 20 µs the pacer
    // asks for 980 µs and the gap becomes 1000. Learning is gradual, so it takes many rounds to
    // settle.
    for (int i = 0; i < 300; ++i) {
        p.sent(t);
        const Clock::time_point wake = p.next_wake(t + 10us);
        const Clock::time_point came = wake + 20us;  // every wake-up 20 µs late
        p.woke(wake, came);
        // Only the last gap is checked, because the early ones are longer while the lead is still
        // being learned.
        last_gap = came - t;
        t = came;
    }
    const auto in_us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    EXPECT_NEAR(in_us(p.lead()), 20, 1);
    EXPECT_NEAR(in_us(last_gap), 1000, 1);
    // One stall barely moves it, and no lateness counts above half an interval.
    p.woke(t, t + 10s);
    // The cap is half of the 1 ms interval, however late a wake-up was: even 10 s count as 500 µs
    // at most.
    EXPECT_LE(p.lead(), 500us);
}

// Wake-ups come 20 µs late and each send costs 985 µs of work, so less than a wake-up is left
// after it: the send goes at once only as far as earlier sends came late.
TEST(ProbePacer, AStallIsNeverMadeUp) {
    ProbePacer p(1ms);
    Clock::time_point t = t0;
    for (int i = 0; i < 300; ++i) {  // learn the lateness
        p.sent(t);
        const Clock::time_point wake = p.next_wake(t + 10us);
        p.woke(wake, wake + 20us);
        t = wake + 20us;
    }
    // The case below needs a lead above the 15 µs that remain after 985 µs of work; with less the
    // pacer would not think of sending early.
    ASSERT_GT(p.lead(), 15us);
    p.sent(t);
    t += 10ms;  // a stall of nine intervals
    // Sums up how much shorter than 1 ms the gaps are; a gap that is longer takes something off
    // again.
    Clock::duration gained{0};
    for (int i = 0; i < 1000; ++i) {
        p.sent(t);
        // Only 15 µs are left here. Sending at once every time would gain 15 µs a round, or 15 ms
        // in 1000 rounds, and so win back the whole stall; the pacer has to sleep in some rounds
        // to prevent this.
        const Clock::time_point now = t + 985us;
        const Clock::time_point wake = p.next_wake(now);
        Clock::time_point next = wake;
        // A wake time equal to now means sending without sleep. There is no wake-up whose lateness
        // could be learned then, so woke() is not called.
        if (wake > now) {
            next = wake + 20us;
            p.woke(wake, next);
        }
        gained += 1ms - (next - t);
        EXPECT_GE(next - t, 985us);
        t = next;
    }
    // Made up at most one interval of it, never more.
    EXPECT_LE(gained, 1ms);
}
}  // namespace pacing

TEST(BucketDrift, ValuesAndNote) {
    BucketedSummary b;
    b.bucket_ms = 300000;
    // The first bucket is empty and is passed over, so the baseline is the 2.0 ms of the second.
    // The worst is 3.5 ms, which makes the ratio 3.5 / 2.0 = 1.75. The last bucket is faster than
    // the baseline and only sets the minimum.
    b.buckets = {summary_with(0, 0), summary_with(5, 2000), summary_with(5, 3500), summary_with(5, 1000)};
    const ProbeDrift d = bucket_drift(b);
    EXPECT_EQ(d.values.at("bucket_count"), 4);
    EXPECT_EQ(d.values.at("bucket_populated"), 3);
    EXPECT_EQ(d.values.at("bucket_ms"), 300000);
    EXPECT_DOUBLE_EQ(d.values.at("baseline_p95_ms"), 2.0);
    EXPECT_DOUBLE_EQ(d.values.at("max_bucket_p95_ms"), 3.5);
    EXPECT_DOUBLE_EQ(d.values.at("min_bucket_p95_ms"), 1.0);
    EXPECT_DOUBLE_EQ(d.values.at("drift_ratio"), 1.75);
    EXPECT_EQ(d.values.at("drifted"), 1);
    EXPECT_TRUE(d.drifted());
    EXPECT_EQ(d.note, "4 buckets \u00b7 baseline p95 2.00 \u2192 worst 3.50 ms \u00b7 drift 1.75\u00d7 \u26a0");

    // A baseline of 0 is raised to 1 µs, or the ratio would divide by zero. The worst bucket also
    // has 1 µs, which gives a ratio of 1.00 and no drift.
    b.buckets = {summary_with(3, 0), summary_with(3, 1)};
    const ProbeDrift floor = bucket_drift(b);
    EXPECT_DOUBLE_EQ(floor.values.at("baseline_p95_ms"), 0.001);
    EXPECT_EQ(floor.note, "2 buckets \u00b7 baseline p95 0.00 \u2192 worst 0.00 ms \u00b7 drift 1.00\u00d7");
    EXPECT_FALSE(floor.drifted());
}

TEST(BucketDrift, NoPopulatedBucketHasNoBaseline) {
    BucketedSummary b;
    b.bucket_ms = 5;
    b.buckets = {summary_with(0, 0), summary_with(0, 0)};
    const ProbeDrift d = bucket_drift(b);
    // Without a baseline the p95 values, the ratio and the drifted key are left out altogether, so
    // drifted() must accept a missing key.
    EXPECT_EQ(d.values, (Metrics{{"bucket_count", 2}, {"bucket_populated", 0}, {"bucket_ms", 5}}));
    EXPECT_FALSE(d.note);
    EXPECT_FALSE(d.drifted());
}

TEST(LoadLabel, FormsAndCodes) {
    using K = LoadOutcome::Kind;
    struct Case {
        LoadOutcome outcome;
        const char* label;
        double code;
    };
    // The label keeps 48 characters of the error, not bytes. The em dash takes three bytes in
    // UTF-8, so counting bytes would cut two characters sooner, and a cut inside such a character
    // would leave broken text.
    const std::string long_error = "cycle 1: console not connected \u2014 pair to an agent first";
    // The number before the status appears from the second cycle on. Statuses other than pass,
    // warn, skip, not_configured and fail share code 5 with timeouts and errors, so the label is
    // needed to tell them apart.
    const Case cases[] = {
        {{K::none, "", 0, ""}, "unloaded", 0},
        {{K::done, "pass", 1, ""}, "load[pass]", 1},
        {{K::done, "warn", 1, ""}, "load[warn]", 2},
        {{K::done, "skip", 1, ""}, "load[skip]", 3},
        {{K::done, "not_configured", 1, ""}, "load[not_configured]", 3},
        {{K::done, "fail", 3, ""}, "load[3\u00d7 fail]", 4},
        {{K::done, "unknown", 0, ""}, "load[unknown]", 5},
        {{K::done, "running", 2, ""}, "load[2\u00d7 running]", 5},
        {{K::timeout, "", 0, ""}, "load[timeout]", 5},
        // 48 characters, the em dash one of them
        {{K::error, "", 0, long_error}, "load[error: cycle 1: console not connected \u2014 pair to an agen]", 5},
        {{K::error, "", 0, "cycle 2: x"}, "load[error: cycle 2: x]", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_label(c.outcome), c.label);
        EXPECT_EQ(load_status_code(c.outcome), c.code) << c.label;
    }
}

TEST(ProbeParams, ReadWithBounds) {
    struct Case {
        const char* json;
        const char* want;  // "rate/duration" with "-" for none, or the error
    };
    // Absent and null both mean no value, while 0 is kept as given. An array is read by position,
    // rate first. Both upper limits are themselves allowed. The value 5000000000 doesn't fit 32
    // bits, so it is refused for its type before the limit is looked at.
    const Case cases[] = {
        {"{}", "-/-"},
        {"{\"rate_pps\": 0, \"duration_ms\": 0}", "0/0"},
        {"{\"rate_pps\": 100000, \"duration_ms\": 86400000, \"other\": true}", "100000/86400000"},
        {"{\"rate_pps\": null}", "-/-"},
        {"[50, 2000]", "50/2000"},
        {"[50]", "50/-"},
        {"{\"rate_pps\": 100001}", "key \"rate_pps\": 100001 is above the limit of 100000"},
        {"{\"duration_ms\": 86400001}", "key \"duration_ms\": 86400001 is above the limit of 86400000"},
        {"{\"rate_pps\": 5000000000}", "key \"rate_pps\": 5000000000 is out of range for an unsigned 32-bit integer"},
        {"{\"rate_pps\": -1}", "key \"rate_pps\": -1 is out of range for an unsigned 32-bit integer"},
        {"{\"duration_ms\": \"5\"}", "key \"duration_ms\": expected an unsigned 64-bit integer, found a string \"5\""},
        {"7", "expected an object or an array, found 7"},
    };
    for (const Case& c : cases) {
        auto r = read_probe_params(Json::parse(c.json));
        // Prints "-" for an empty optional, which keeps a missing value apart from a 0.
        const auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
        EXPECT_EQ(r ? opt(r->rate_pps) + "/" + opt(r->duration_ms) : r.error(), c.want) << c.json;
    }
}

TEST(ProbeSpecs, FixedPerCommand) {
    struct Case {
        ProbeSpec spec;
        const char* test_id;
        LoadMode load;
        std::int64_t duration_ms;
        std::optional<std::int64_t> bucket_ms;
        ProbeMetric metric;
        double pass_ms, warn_ms, pass_loss, warn_loss;
    };
    // The specs are built from empty parameters, so the table shows the defaults: 1800000 ms are
    // 30 minutes, and the buckets of 300000 ms divide them into six. Only the endurance spec has
    // buckets.
    const Case cases[] = {
        {basic_latency_spec({}), "basic_probe_latency", LoadMode::none, 5000, std::nullopt, ProbeMetric::p95, 20, 50, 1,
         5},
        {p95_latency_spec({}), "wifi8_rel_p95_latency", LoadMode::single, 30000, std::nullopt, ProbeMetric::p95, 5, 10,
         0.1, 1},
        {p999_latency_spec({}), "wifi8_rel_p999_latency", LoadMode::sustained, 1800000, std::nullopt,
         ProbeMetric::p99_9, 10, 20, 0.1, 1},
        {stress_endurance_spec({}), "wifi8_rel_stress_endurance", LoadMode::sustained, 1800000, 300000,
         ProbeMetric::p95, 5, 10, 0.1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test_id);
        EXPECT_EQ(c.spec.test_id, c.test_id);
        EXPECT_EQ(c.spec.load, c.load);
        EXPECT_EQ(c.spec.load_profile, "udp_high_load");
        EXPECT_EQ(c.spec.default_duration.count(), c.duration_ms);
        EXPECT_EQ(c.spec.default_rate, 200u);
        // The bucket is turned into a plain count of ms, so that an absent bucket and a wrong
        // length both show up as a mismatch.
        EXPECT_EQ(c.spec.bucket ? std::optional(c.spec.bucket->count()) : std::nullopt, c.bucket_ms);
        EXPECT_EQ(c.spec.metric, c.metric);
        EXPECT_EQ(c.spec.limits.pass_ms, c.pass_ms);
        EXPECT_EQ(c.spec.limits.warn_ms, c.warn_ms);
        EXPECT_EQ(c.spec.limits.pass_loss_pct, c.pass_loss);
        EXPECT_EQ(c.spec.limits.warn_loss_pct, c.warn_loss);
    }
    EXPECT_EQ(basic_latency_spec({}).label, "wire smoke");
    EXPECT_EQ(p95_latency_spec({}).label, "UHR under load (p95 target \u2264 5 ms)");
    EXPECT_EQ(p999_latency_spec({}).label, "UHR tail (30 min under sustained load, p99.9 target \u2264 10 ms)");
    EXPECT_EQ(stress_endurance_spec({}).label, "UHR endurance (30 min under sustained load, p95 target \u2264 5 ms)");
}

}  // namespace
