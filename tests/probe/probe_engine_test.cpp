// The measuring engine against the test echo on loopback. Round trips are made long by the
// echo rewriting the send time, so the tests bound them from below only.
#include <gtest/gtest.h>

#include <numeric>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json_reader.hpp"
#include "core/runtime.hpp"
#include "engine/probe.hpp"
#include "probe/test_echo.hpp"
#include "support/run_to_end.hpp"

namespace {
using namespace std::chrono_literals;
using boost::asio::ip::udp;
using probe_test::EchoFaults;
using probe_test::TestEcho;

udp::endpoint loopback(std::uint16_t port) { return {boost::asio::ip::address_v4::loopback(), port}; }

// The echo asks for a delay per sequence number; ignoring the number lengthens every round trip by
// the same amount.
std::chrono::nanoseconds constant(std::chrono::nanoseconds d, std::uint64_t) { return d; }

// The percentiles must rise in order, but the mean is held only between min and max, because a few
// outliers can lift it above p99. With 199 round trips of 1 ms and one of 1 s the mean is about 6
// ms while p99 is still 1 ms. An all-zero summary passes too.
void expect_ordered(const ProbeSummary& s) {
    EXPECT_LE(s.min_us, s.p50_us);
    EXPECT_LE(s.p50_us, s.p95_us);
    EXPECT_LE(s.p95_us, s.p99_us);
    EXPECT_LE(s.p99_us, s.p99_9_us);
    EXPECT_LE(s.p99_9_us, s.max_us);
    EXPECT_LE(s.min_us, s.mean_us);
    EXPECT_LE(s.mean_us, s.max_us);
}

// GoogleTest builds a new fixture for each test, so no test inherits a runtime with work left over
// from another.
class ProbeEngine : public ::testing::Test {
protected:
    Runtime runtime{2};

    // The defaults give about 100 datagrams, one every 5 ms for 500 ms. ASSERT macros return
    // without a value and so can't be used here: a failed run is reported through EXPECT and
    // handed on as an empty summary. Several callers therefore assert that something was sent or
    // received before they check the rest.
    ProbeSummary measure(const TestEcho& echo, std::uint32_t rate = 200, std::chrono::milliseconds duration = 500ms) {
        auto r = testsupport::run_and_wait(runtime, probe_measure(loopback(echo.port()), rate, duration));
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
        return r ? r.value() : ProbeSummary{};
    }
};

// The echo moves each send time 3 ms back, so the shortest round trip must read at least 3000 µs.
// The bound of 700 ms on the duration is the 500 ms of sending plus a tail of at least 200 ms.
TEST_F(ProbeEngine, EveryRoundTripIsAtLeastTheEchoDelay) {
    TestEcho echo({.delay = [](std::uint64_t s) { return constant(3ms, s); }});
    const ProbeSummary s = measure(echo);
    EXPECT_GT(s.sent, 0u);
    // This equality holds only because the run goes on receiving after its last send; an answer
    // still under way at that moment would otherwise be missing.
    EXPECT_EQ(s.received, echo.answered());
    EXPECT_EQ(s.count, s.received);
    EXPECT_EQ(s.lost, s.sent - s.received);
    EXPECT_GE(s.min_us, 3000u);
    expect_ordered(s);
    EXPECT_EQ(s.rate_pps, 200u);
    // The run lasts its duration and the receive tail.
    EXPECT_GE(s.duration_ms, 700u);
}

TEST_F(ProbeEngine, EchoFaults) {
    struct Case {
        const char* name;
        EchoFaults faults;
        // what the echoes that came back must have been counted as
        bool counted;
        // answers per datagram
        unsigned copies = 1;
    };
    // The offsets work by unsigned wrap-around. An offset of 2^40 puts each number far above the
    // hundred or so sent, and ~0 - 999 is 2^64 - 1000, so number 0 comes back as 2^64 - 1000 and
    // number 100 as 2^64 - 900. Both must be refused as numbers not sent yet.
    const Case cases[] = {
        {"every fourth dropped", {.drop_every = 4}, true},
        {"long answers", {.answer_bytes = 100}, true},
        {"duplicates", {.duplicate = true}, true, 2},
        {"short answers", {.answer_bytes = 15}, false},
        // a send time later than the arrival: no round trip to time
        {"send time in the future", {.delay = [](std::uint64_t) { return -std::chrono::nanoseconds(10s); }}, false},
        // sequence numbers never sent
        {"sequence numbers from the future", {.sequence_offset = std::uint64_t{1} << 40}, false},
        // (each one 1000 below the one sent, below zero: the run sends about 100)
        {"sequence numbers below zero", {.sequence_offset = ~std::uint64_t{0} - 999}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the delay goes into a copy. Only the counted cases get it: the
        // case with a send time in the future brings a negative delay of its own, which must not
        // be overwritten.
        EchoFaults faults = c.faults;
        if (c.counted) faults.delay = [](std::uint64_t s) { return constant(2ms, s); };
        TestEcho echo(faults);
        const ProbeSummary s = measure(echo);
        // With nothing sent, the zeros expected of the uncounted cases would prove nothing, and
        // the loss formula at the end would divide by zero.
        ASSERT_GT(s.sent, 0u);
        // A refused echo must leave no trace: it is neither received nor timed, and its datagram
        // stays lost. The percentiles of an empty histogram read 0.
        if (!c.counted) {
            EXPECT_EQ(s.received, 0u);
            EXPECT_EQ(s.count, 0u);
            EXPECT_EQ(s.lost, s.sent);
            EXPECT_DOUBLE_EQ(s.loss_ratio, 1.0);
            for (auto v : {s.mean_us, s.min_us, s.max_us, s.p50_us, s.p95_us, s.p99_us, s.p99_9_us}) EXPECT_EQ(v, 0u);
            continue;
        }
        // The echo counts every answer it sends, copies included. With 100 datagrams answered
        // twice, answered() is 200, so 100 are received and the other 100 are duplicates.
        EXPECT_EQ(s.received, echo.answered() / c.copies);
        EXPECT_EQ(s.duplicates, echo.answered() - s.received);
        EXPECT_EQ(s.count, s.received);
        EXPECT_GE(s.min_us, 2000u);
        expect_ordered(s);
        // The expected ratio may be rounded differently from the engine's own calculation, hence a
        // tolerance and not equality.
        EXPECT_NEAR(s.loss_ratio, 1.0 - double(s.received) / double(s.sent), 1e-12);
    }
}

TEST_F(ProbeEngine, DroppedEchoesAreLost) {
    TestEcho echo({.drop_every = 4});
    const ProbeSummary s = measure(echo);
    // The echo answers all but every fourth datagram it got; all of them reached it.
    EXPECT_EQ(s.received, s.sent - s.sent / 4);
    // Integer division drops the unfinished group of four, as the echo does: of 99 datagrams the
    // 4th, 8th, up to the 96th are dropped, which makes 24 lost and 75 received.
    EXPECT_EQ(s.lost, s.sent / 4);
}

// The echo counts the datagrams it got (all that were sent, on loopback): the k-th, 2k-th, ...
// is dropped or answered twice.
TEST_F(ProbeEngine, EachSequenceNumberCountsOnce) {
    struct Case {
        const char* name;
        // A drop_every of 0 means that nothing is dropped. The checks divide by duplicate_every
        // without a test, so it must not be 0 in this table.
        unsigned drop_every, duplicate_every;
    };
    const Case cases[] = {{"every datagram doubled", 0, 1},
                          {"every fourth doubled", 0, 4},
                          {"every tenth dropped, every fourth doubled", 10, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEcho echo({.drop_every = c.drop_every, .duplicate_every = c.duplicate_every});
        const ProbeSummary s = measure(echo);
        // More than 20 sends make sure that the last case reaches a datagram that is both a tenth
        // and a fourth, since lcm(10, 4) is 20.
        ASSERT_GT(s.sent, 20u);
        const std::uint64_t dropped = c.drop_every ? s.sent / c.drop_every : 0;
        // A dropped datagram gets no answer at all, so those due for both are taken off the
        // doubled ones. Of 100 sent, 10 are dropped; 25 are fourths, 5 of them also dropped, which
        // leaves 20 duplicates and 90 received.
        const std::uint64_t doubled =
            s.sent / c.duplicate_every - (c.drop_every ? s.sent / std::lcm(c.drop_every, c.duplicate_every) : 0);
        EXPECT_EQ(s.received, s.sent - dropped);
        EXPECT_EQ(s.duplicates, doubled);
        EXPECT_EQ(s.lost, dropped);
        EXPECT_EQ(s.count, s.received);
        // If repeats counted as received, doubling every datagram would give twice as many
        // received as sent and a ratio of -1.
        EXPECT_GE(s.loss_ratio, 0.0);
        EXPECT_NEAR(s.loss_ratio, double(dropped) / double(s.sent), 1e-12);
    }
}

// Every fifth echo comes back 61 s after its send time, beyond the histogram's range.
TEST_F(ProbeEngine, ARoundTripBeyondTheRangeIsRecordedAtItsTop) {
    // Numbers 0, 5, 10 and so on are late, a fifth of the run, so p99 falls among them: of 100
    // round trips, rank 99 lies within the top 20. The delay of 61 s exists only in the rewritten
    // send time; nobody waits for it.
    TestEcho echo({.delay = [](std::uint64_t seq) { return seq % 5 == 0 ? std::chrono::nanoseconds(61s) : 0ns; }});
    const ProbeSummary s = measure(echo);
    ASSERT_GT(s.received, 0u);
    EXPECT_EQ(s.received, echo.answered());
    // A round trip too long for the histogram still counts as one; leaving it out would make count
    // fall short of received and hide the slowest echoes.
    EXPECT_EQ(s.count, s.received);
    EXPECT_GE(s.max_us, LatencyHistogram::highest_value);
    EXPECT_GE(s.p99_us, LatencyHistogram::highest_value);
}

TEST_F(ProbeEngine, EchoesAfterTheEchoPortWasClosedForAMomentStillCount) {
    // At 200 a second the echo closes after about 100 ms and is back after about 400 ms. The run
    // of 1500 ms leaves more than a second in which answers must arrive again.
    TestEcho echo({.close_after = 20, .closed_for = 300ms});
    const ProbeSummary s = measure(echo, 200, 1500ms);
    // Without the reopening, the checks below would say nothing about whether receiving survives
    // the gap.
    ASSERT_TRUE(echo.reopened());
    // The datagrams sent while it was closed drew ICMP errors; receiving went on past them.
    EXPECT_GT(echo.answered(), 20u);
    EXPECT_EQ(s.received, echo.answered());
    // Some datagrams must have been lost, or the port was not closed while the run was sending.
    EXPECT_LT(s.received, s.sent);
}

TEST_F(ProbeEngine, NoResponderMeansNothingReceived) {
    std::uint16_t port;
    {
        // Letting an echo take a port and then end gives a port on which nothing is expected to
        // listen.
        TestEcho gone;
        port = gone.port();
    }
    auto r = testsupport::run_and_wait(runtime, probe_measure(loopback(port), 200, 300ms));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->received, 0u);
    EXPECT_EQ(r->count, 0u);
    EXPECT_EQ(r->p95_us, 0u);
    // Sends to a closed port may themselves fail, so a run with nothing sent is accepted here. Its
    // loss ratio would be 0.0, not 1.0.
    if (r->sent > 0) {
        EXPECT_DOUBLE_EQ(r->loss_ratio, 1.0);
    }
}

TEST_F(ProbeEngine, ParameterErrors) {
    // Each case is refused for its parameters, so it makes no difference whether something listens
    // on port 9.
    const auto target = loopback(9);
    struct Case {
        std::uint32_t rate;
        std::chrono::milliseconds duration;
        std::optional<std::chrono::milliseconds> bucket;
        const char* text;
    };
    // Where two values are wrong, the order of the checks shows: the rate is reported before the
    // duration, and the duration before the bucket. In the last row 1025 ms in buckets of 1 ms
    // make 1025 buckets, one above the limit.
    const Case cases[] = {
        {0, 1000ms, std::nullopt, "rate_pps must be > 0"},
        {0, 0ms, std::nullopt, "rate_pps must be > 0"},
        {10, 0ms, std::nullopt, "duration must be > 0"},
        {10, 0ms, 100ms, "duration must be > 0"},
        {10, 1000ms, 0ms, "bucket_duration must be > 0"},
        {10, 1025ms, 1ms, "bucket count: 1025 is above the limit of 1024"},
    };
    for (const Case& c : cases) {
        std::string got;
        if (c.bucket) {
            auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(target, c.rate, c.duration, *c.bucket));
            // A run that is accepted by mistake yields "ok", which matches none of the expected
            // texts.
            got = r ? "ok" : r.error();
        } else {
            auto r = testsupport::run_and_wait(runtime, probe_measure(target, c.rate, c.duration));
            got = r ? "ok" : r.error();
        }
        EXPECT_EQ(got, c.text);
    }
}

TEST_F(ProbeEngine, IPv6Target) {
    // The test echo is IPv4 only: the run goes through with nothing received.
    auto r = testsupport::run_and_wait(runtime, probe_measure(udp::endpoint(boost::asio::ip::address_v6::loopback(), 9), 50, 100ms));
    // A machine without IPv6 can't open or use the socket; the test is then skipped with the error
    // as its reason and does not fail.
    if (!r) GTEST_SKIP() << "no IPv6 loopback: " << r.error();
    EXPECT_EQ(r->received, 0u);
}

TEST_F(ProbeEngine, BucketsSumToTheWholeRun) {
    // 1000 ms in buckets of 300 ms make 3.3, rounded up to 4, the last one covering only 900 to
    // 1000 ms.
    TestEcho echo({.delay = [](std::uint64_t s) { return constant(1ms, s); }});
    auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(loopback(echo.port()), 200, 1000ms, 300ms));
    ASSERT_TRUE(r.ok()) << r.error();
    const BucketedSummary& b = r.value();
    EXPECT_EQ(b.bucket_ms, 300u);
    ASSERT_EQ(b.buckets.size(), 4u);  // the last one shorter
    std::uint64_t sent = 0, received = 0, count = 0;
    for (const ProbeSummary& s : b.buckets) {
        // Each bucket reports the nominal length, the short last one included.
        EXPECT_EQ(s.duration_ms, 300u);
        EXPECT_EQ(s.rate_pps, 200u);
        sent += s.sent;
        received += s.received;
        count += s.count;
        // A bucket without round trips has a minimum of 0, which would fail the lower bound.
        if (s.count) {
            EXPECT_GE(s.min_us, 1000u);
            expect_ordered(s);
        }
    }
    EXPECT_EQ(b.overall.sent, sent);
    EXPECT_EQ(b.overall.received, received);
    EXPECT_EQ(b.overall.count, count);
    EXPECT_EQ(b.overall.received, echo.answered());
    EXPECT_GE(b.overall.min_us, 1000u);
    expect_ordered(b.overall);
    EXPECT_GE(b.overall.duration_ms, 1200u);
}

// Echoes held back for real arrive in the bucket after the one they were sent in, every third
// twice: each bucket counts the datagrams sent in it, so none receives more than it sent.
TEST_F(ProbeEngine, EachBucketCountsTheDatagramsSentInIt) {
    // The hold is longer than a bucket and shorter than the tail. A datagram sent at 50 ms returns
    // at 170 ms, in the second bucket's time, but belongs to the first; one sent just before 400
    // ms returns at about 520 ms and is still received.
    TestEcho echo({.duplicate_every = 3, .hold = 120ms});
    auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(loopback(echo.port()), 200, 400ms, 100ms));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->buckets.size(), 4u);
    std::uint64_t sent = 0, received = 0, duplicates = 0;
    for (const ProbeSummary& b : r->buckets) {
        EXPECT_LE(b.received, b.sent);
        EXPECT_EQ(b.count, b.received);
        EXPECT_GE(b.loss_ratio, 0.0);
        sent += b.sent;
        received += b.received;
        duplicates += b.duplicates;
    }
    EXPECT_EQ(r->overall.sent, sent);
    EXPECT_EQ(r->overall.received, received);
    EXPECT_EQ(r->overall.duplicates, duplicates);
    // Every echo is back before the receive tail ends.
    EXPECT_EQ(r->overall.received, r->overall.sent);
    EXPECT_EQ(r->overall.duplicates, r->overall.sent / 3);
}

TEST_F(ProbeEngine, ABucketLongerThanTheRunGivesOne) {
    TestEcho echo;
    auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(loopback(echo.port()), 100, 200ms, 5000ms));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->buckets.size(), 1u);
    EXPECT_EQ(r->buckets[0].received, r->overall.received);
    // The bucket length stays as asked and is not cut to the 200 ms of the run.
    EXPECT_EQ(r->bucket_ms, 5000u);
}

// The echo takes the delay from the sequence number: the first 400 ms of datagrams come back
// at once, every later one 600 ms late.
TEST_F(ProbeEngine, DriftShowsWhenLaterBucketsSlowDown) {
    // At 200 a second the first 80 numbers fill the first bucket of 400 ms. If sending falls
    // behind, number 80 only moves to a later bucket, so the first one, the baseline, stays fast.
    TestEcho echo({.delay = [](std::uint64_t seq) { return seq < 80 ? 0ns : std::chrono::nanoseconds(600ms); }});
    auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(loopback(echo.port()), 200, 1200ms, 400ms));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->buckets.size(), 3u);
    const ProbeDrift drift = bucket_drift(r.value());
    EXPECT_TRUE(drift.drifted());
    EXPECT_EQ(drift.values.at("bucket_count"), 3);
    EXPECT_GE(drift.values.at("max_bucket_p95_ms"), 600);
    EXPECT_GE(drift.values.at("drift_ratio"), 1.5);
    ASSERT_TRUE(drift.note);
    EXPECT_TRUE(drift.note->ends_with(" \u26a0")) << *drift.note;
}

TEST_F(ProbeEngine, ConstantDelayIsNoDrift) {
    // A long delay drowns the real jitter of the machine: 100 ms of extra scheduling on top of 2 s
    // changes the ratio only to 1.05.
    TestEcho echo({.delay = [](std::uint64_t s) { return constant(2s, s); }});
    auto r = testsupport::run_and_wait(runtime, probe_measure_bucketed(loopback(echo.port()), 200, 900ms, 300ms));
    ASSERT_TRUE(r.ok()) << r.error();
    const ProbeDrift drift = bucket_drift(r.value());
    EXPECT_FALSE(drift.drifted());
    EXPECT_GE(drift.values.at("baseline_p95_ms"), 2000);
    ASSERT_TRUE(drift.note);
    EXPECT_FALSE(drift.note->ends_with(" \u26a0")) << *drift.note;
}

TEST(ProbeRecords, SummaryKeysInOrder) {
    BucketedSummary b;
    // One empty bucket is enough to list the keys of a summary, which an empty list would not
    // show.
    b.buckets.resize(1);
    const Json j = write_value(b);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"overall", "bucket_ms", "buckets"}));
    keys.clear();
    for (const auto& [k, v] : j["buckets"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"sent", "received", "lost", "loss_ratio", "count", "mean_us", "min_us",
                                              "max_us", "p50_us", "p95_us", "p99_us", "p99_9_us", "duration_ms",
                                              "rate_pps", "duplicates", "rate_reached_pps"}));
}

// Evidence stored before the last two keys of a summary existed.
TEST(ProbeRecords, SummariesWithoutTheLaterKeysStillRead) {
    const Json old = Json::parse(
        R"({"overall":{"sent":10,"received":9,"lost":1,"loss_ratio":0.1,"count":9,"mean_us":50,"min_us":40,)"
        R"("max_us":90,"p50_us":50,"p95_us":90,"p99_us":90,"p99_9_us":90,"duration_ms":1200,"rate_pps":200},)"
        R"("bucket_ms":300000,"buckets":[]})");
    const Result<BucketedSummary> read = read_record<BucketedSummary>(old);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->overall.received, 9u);
    // Missing later keys read as zero and do not make the record unreadable.
    EXPECT_EQ(read->overall.duplicates, 0u);
    EXPECT_EQ(read->overall.rate_reached_pps, 0.0);
}

}  // namespace
