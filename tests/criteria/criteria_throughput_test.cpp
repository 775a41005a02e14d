// Verdicts of the iperf3 tests from the reports iperf3 writes (the runs themselves are in
// iperf3/, against a real server).
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "criteria_fixture.hpp"

namespace criteriatest {
namespace {

// Fills only the end.sum object. The loss percentage and the packet counts are independent
// arguments, so a case can carry 49 lost packets while lost_percent stays 0, which shows which of
// the two a verdict reads. The Result wrapper lets a report and run_error() fill the same slot.
Result<Json> udp_report(double bps, double lost_pct, double jitter_ms = 0.1, double packets = 1000,
                        double lost_packets = 0) {
    Json j;
    j["end"]["sum"] = {{"bits_per_second", bps},
                       {"lost_percent", lost_pct},
                       {"jitter_ms", jitter_ms},
                       {"packets", packets},
                       {"lost_packets", lost_packets}};
    return j;
}
// Sender and receiver figures sit in separate objects, and the retransmit count goes with the
// sender's. A received_bps of 0 is how a case asks for the fallback to the sender's rate.
Result<Json> tcp_report(double sent_bps, double received_bps, double retransmits) {
    Json j;
    j["end"]["sum_sent"] = {{"bits_per_second", sent_bps}, {"retransmits", retransmits}};
    j["end"]["sum_received"] = {{"bits_per_second", received_bps}};
    return j;
}
// A report without the numbers of the end section.
Result<Json> empty_report() { return Json{{"start", Json::object()}, {"end", Json::object()}}; }
// The error side of a Result, as a failed run gives it. The verdicts put their own prefix in front
// of this text and otherwise keep it unchanged.
Result<Json> run_error() { return error("unable to connect to server: Connection refused"); }

// Each limit belongs to the worse band: 0.99 % still passes, 1.0 % already warns, 4.99 % still
// warns and 5.0 % fails.
TEST(CriteriaUdpLoadVerdict, LossThresholdsAndMessage) {
    struct Case {
        double loss;
        ResultStatus status;
    } cases[] = {{0.0, ResultStatus::pass}, {0.99, ResultStatus::pass}, {1.0, ResultStatus::warn},
                 {4.99, ResultStatus::warn}, {5.0, ResultStatus::fail}};
    for (const auto& c : cases)
        EXPECT_EQ(judge_udp_load("udp_low_load", 5, udp_report(4.9e6, c.loss), now()).status, c.status) << c.loss;

    // 198.25 is exact in binary, so one decimal is a tie that rounds to the even digit and prints
    // 198.2. The metrics must keep the unrounded 198.25 and 0.123.
    CriteriaResult r = judge_udp_load("udp_high_load", 200, udp_report(198.25e6, 0.5, 0.123), now());
    EXPECT_EQ(r.message, "UDP 200M target \u2192 198.2 Mbps, 0.50% loss, 0.12 ms jitter");
    EXPECT_EQ(r.metrics, (Metrics{{"mbps", 198.25}, {"loss_pct", 0.5}, {"jitter_ms", 0.123}, {"target_mbps", 200}}));

    // Numbers absent from a UDP report read as 0, so the loss is 0 % and the verdict is a pass.
    // The forwarding rate verdict treats the same report differently.
    r = judge_udp_load("udp_medium_load", 50, empty_report(), now());
    EXPECT_EQ(r.status, ResultStatus::pass);
    EXPECT_EQ(r.message, "UDP 50M target \u2192 0.0 Mbps, 0.00% loss, 0.00 ms jitter");

    // A failed run leaves the metrics empty instead of filling them with zeros, so it can be told
    // from a measured 0.
    r = judge_udp_load("udp_medium_load", 50, run_error(), now());
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "iperf3 UDP failed: unable to connect to server: Connection refused");
    EXPECT_TRUE(r.metrics.empty());
}

// The receiver's rate decides when it is not 0: 90 sent and 85 received gives 85.0. With 0
// received the sender's 80 is used. A rate of exactly 1.0 Mbps still fails.
TEST(CriteriaTcpGoodputVerdict, ReceiverSideFirst) {
    struct Case {
        Result<Json> report;
        ResultStatus status;
        const char* message;
        double mbps;
    } cases[] = {
        {tcp_report(80e6, 0, 3), ResultStatus::pass, "80.0 Mbps (3 retransmits)", 80.0},
        {tcp_report(90e6, 85e6, 0), ResultStatus::pass, "85.0 Mbps (0 retransmits)", 85.0},
        {tcp_report(1e6, 0, 0), ResultStatus::fail, "1.0 Mbps (0 retransmits)", 1.0},
        {empty_report(), ResultStatus::fail, "0.0 Mbps (0 retransmits)", 0.0},
    };
    for (const auto& c : cases) {
        CriteriaResult r = judge_tcp_goodput("tcp_goodput_dl", c.report, now());
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.metrics["mbps"], c.mbps);
        // The number of metrics does not depend on the report: four are present even when it had
        // no numbers at all.
        EXPECT_EQ(r.metrics.size(), 4u);
    }
    CriteriaResult r = judge_tcp_goodput("tcp_goodput_ul", run_error(), now());
    EXPECT_EQ(r.message, "iperf3 TCP failed: unable to connect to server: Connection refused");
    EXPECT_TRUE(r.metrics.empty());
}

// Frame loss changes band at 0.1 % and 1 %, latency at 2 ms and 10 ms of jitter. Back-to-back
// works from the packet counts, since lost_percent is 0 in its three reports with packets: 49 of
// 1000 is 4.9 % and passes, 50 is 5 % and warns, 200 is 20 % and fails. With no packets it fails,
// while the other two pass on a report without numbers.
TEST(CriteriaRfcVerdicts, Thresholds) {
    struct Case {
        const char* name;
        CriteriaResult result;
        ResultStatus status;
    } cases[] = {
        {"loss 0.09", judge_frame_loss(udp_report(1e8, 0.09), now()), ResultStatus::pass},
        {"loss 0.1", judge_frame_loss(udp_report(1e8, 0.1), now()), ResultStatus::warn},
        {"loss 1", judge_frame_loss(udp_report(1e8, 1.0), now()), ResultStatus::fail},
        {"loss, no numbers", judge_frame_loss(empty_report(), now()), ResultStatus::pass},
        {"jitter 1.99", judge_latency(udp_report(5e6, 0, 1.99), now()), ResultStatus::pass},
        {"jitter 2", judge_latency(udp_report(5e6, 0, 2.0), now()), ResultStatus::warn},
        {"jitter 10", judge_latency(udp_report(5e6, 0, 10.0), now()), ResultStatus::fail},
        {"jitter, no numbers", judge_latency(empty_report(), now()), ResultStatus::pass},
        {"49 of 1000 lost", judge_back_to_back(udp_report(0, 0, 0, 1000, 49), now()), ResultStatus::pass},
        {"50 of 1000 lost", judge_back_to_back(udp_report(0, 0, 0, 1000, 50), now()), ResultStatus::warn},
        {"200 of 1000 lost", judge_back_to_back(udp_report(0, 0, 0, 1000, 200), now()), ResultStatus::fail},
        {"no packets", judge_back_to_back(empty_report(), now()), ResultStatus::fail},
    };
    // The verdicts were already reached while the table was built; this loop only compares them.
    for (const auto& c : cases) EXPECT_EQ(c.result.status, c.status) << c.name;

    EXPECT_EQ(judge_frame_loss(udp_report(1e8, 0.05, 0.1, 10000, 5), now()).message,
              "0.050% frame loss (5/10000 packets) at 100M offered");
    EXPECT_EQ(judge_latency(udp_report(5e6, 0.25, 1.234), now()).message,
              "jitter 1.23 ms at 5 Mbps (0.25% loss). One-way latency needs paired timestamping (Phase 3).");
    // Accepted packets are the total less the lost ones, 1000 - 49 = 951, and both counts go into
    // the metrics.
    CriteriaResult b2b = judge_back_to_back(udp_report(0, 0, 0, 1000, 49), now());
    EXPECT_EQ(b2b.message, "951 packets accepted in 3s at 500M offered, 49 dropped");
    EXPECT_EQ(b2b.metrics, (Metrics{{"burst_packets", 951}, {"dropped", 49}}));
    // These three share one prefix that names neither UDP nor TCP, unlike the load and goodput
    // verdicts.
    for (const CriteriaResult& failed : {judge_frame_loss(run_error(), now()), judge_latency(run_error(), now()),
                                         judge_back_to_back(run_error(), now())}) {
        EXPECT_EQ(failed.status, ResultStatus::fail);
        EXPECT_EQ(failed.message, "iperf3 failed: unable to connect to server: Connection refused");
    }
}

TEST(CriteriaForwardingRateVerdict, HighestRateWithoutLoss) {
    std::vector<Iperf3Step> steps;
    steps.push_back({10, udp_report(10e6, 0.0)});
    steps.push_back({50, udp_report(49.5e6, 0.09)});
    steps.push_back({100, udp_report(99e6, 0.1)});  // exactly 0.1 % does not count
    steps.push_back({300, empty_report()});         // unread loss counts as 100 %
    steps.push_back({500, run_error()});
    // The 50M step wins because 0.09 % is under the limit, and the result is the 49.5 Mbps
    // received, not the 50 offered.
    CriteriaResult r = judge_forwarding_rate(steps, now());
    EXPECT_EQ(r.status, ResultStatus::pass);
    EXPECT_EQ(r.metrics["no_loss_mbps"], 49.5);
    EXPECT_EQ(r.message, "highest zero-loss forwarding rate: 49.5 Mbps");
    EXPECT_EQ(r.metrics["loss_300"], 100);
    // A failed step leaves a line in the evidence but adds no metrics of its own.
    EXPECT_FALSE(r.metrics.contains("mbps_500"));
    // Nine is no_loss_mbps plus a rate and a loss for each of the four steps that returned a
    // report.
    EXPECT_EQ(r.metrics.size(), 9u);
    EXPECT_EQ(r.evidence, "offered 10M \u2192 received 10.0M, 0.000% loss\n"
                          "offered 50M \u2192 received 49.5M, 0.090% loss\n"
                          "offered 100M \u2192 received 99.0M, 0.100% loss\n"
                          "offered 300M \u2192 received 0.0M, 100.000% loss\n"
                          "offered 500M FAILED: unable to connect to server: Connection refused\n");

    // With no readable step at all the verdict is a fail, and no_loss_mbps stays as the only
    // metric, at 0.
    std::vector<Iperf3Step> all_failed;
    for (std::uint32_t rate : {10, 50, 100, 300, 500}) all_failed.push_back({rate, run_error()});
    r = judge_forwarding_rate(all_failed, now());
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.metrics, (Metrics{{"no_loss_mbps", 0}}));
}

TEST(CriteriaPacketSizeSweepVerdict, WorstStepDecides) {
    // Pairs reports with packet sizes by position, so a case may pass at most four. The first
    // field of a step is a size in bytes here, where the forwarding rate test puts the offered
    // rate in it.
    const auto sweep = [](std::vector<Result<Json>> reports) {
        std::vector<Iperf3Step> steps;
        const std::uint32_t sizes[] = {64, 512, 1024, 1500};
        for (std::size_t i = 0; i < reports.size(); ++i) steps.push_back({sizes[i], std::move(reports[i])});
        return judge_packet_size_sweep(steps, now());
    };
    // 3 % loss warns and 6 % fails. The 6 % step stands before the 3 % one, so a verdict that
    // simply followed the last lossy step would come out as a warning and be caught.
    struct Case {
        const char* name;
        CriteriaResult result;
        ResultStatus status;
    } cases[] = {
        {"clean", sweep({udp_report(5e7, 0), udp_report(5e7, 0), udp_report(5e7, 0), udp_report(5e7, 0)}),
         ResultStatus::pass},
        {"3% at 64", sweep({udp_report(5e7, 3), udp_report(5e7, 0), udp_report(5e7, 0), udp_report(5e7, 0)}),
         ResultStatus::warn},
        {"6% then 3%", sweep({udp_report(5e7, 6), udp_report(5e7, 3), udp_report(5e7, 0), udp_report(5e7, 0)}),
         ResultStatus::fail},
        {"no numbers", sweep({empty_report(), empty_report(), empty_report(), empty_report()}), ResultStatus::pass},
        {"one step failed", sweep({udp_report(5e7, 0), run_error(), udp_report(5e7, 0), udp_report(5e7, 0)}),
         ResultStatus::fail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, c.status) << c.name;
        // The message is the same for every outcome; the status and the evidence carry the
        // difference.
        EXPECT_EQ(c.result.message, "packet size sweep 64/512/1024/1500 B \u2014 see evidence");
    }
    // Index 4 is the "one step failed" row, so a row added above it shifts this reference.
    const CriteriaResult& failed = cases[4].result;
    EXPECT_EQ(failed.evidence, "size=64B \u2192 50.0 Mbps, 0.00% loss\n"
                               "size=512 FAILED: unable to connect to server: Connection refused\n"
                               "size=1024B \u2192 50.0 Mbps, 0.00% loss\n"
                               "size=1500B \u2192 50.0 Mbps, 0.00% loss\n");
    EXPECT_FALSE(failed.metrics.contains("mbps_512"));
    // Two metrics for each of the three measured sizes; the failed 512 step adds none.
    EXPECT_EQ(failed.metrics.size(), 6u);
}

// The window's toolkit sets the process locale from the desktop; a decimal comma there
// must not reach the messages. A locale whose only category is a comma-separated
// LC_NUMERIC is built for the test.
TEST(CriteriaMessages, NumbersKeepTheirPointInACommaLocale) {
    ASSERT_TRUE(inside_ns_run());
    // mkdtemp writes the final name over the X characters, so it needs a writable string and not a
    // literal.
    std::string templ = "/tmp/criteria-locale-XXXXXX";
    const fs::path dir = ::mkdtemp(templ.data());
    write_text(dir / "comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    // With -c localedef writes its output despite warnings, such as those for the categories this
    // source leaves out. Its exit status is therefore ignored, and setlocale below decides whether
    // the locale is usable.
    const std::string build = "localedef -c -i '" + (dir / "comma.src").string() + "' -f UTF-8 '" +
                              (dir / "comma").string() + "' >/dev/null 2>&1";
    (void)std::system(build.c_str());
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (::setlocale(LC_NUMERIC, "comma") == nullptr) GTEST_SKIP() << "localedef could not build a test locale";
    // Without this probe the cases below could pass under a locale that still uses a point, and
    // would prove nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 12.5);
    EXPECT_STREQ(probe, "12,5") << "the comma locale is in force";

    std::vector<Iperf3Step> steps;
    // 0.0125 is stored slightly above its decimal value, so three decimals give 0.013 and not
    // 0.012.
    steps.push_back({10, udp_report(10e6, 0.0125)});
    struct Case {
        // Held as a string of its own because the messages are taken from temporary results. All
        // of them are formatted while the comma locale is in force. In the ping row one reply of
        // 30 leaves 29 missing, which is 96.7 %, and the single time is also the average and both
        // percentiles.
        std::string got;
        const char* expected;
    } cases[] = {
        {judge_udp_load("udp_high_load", 200, udp_report(198.25e6, 0.5, 0.123), now()).message,
         "UDP 200M target \u2192 198.2 Mbps, 0.50% loss, 0.12 ms jitter"},
        {judge_tcp_goodput("tcp_goodput_ul", tcp_report(90e6, 85.06e6, 2), now()).message, "85.1 Mbps (2 retransmits)"},
        {judge_forwarding_rate(steps, now()).evidence.value_or(""), "offered 10M \u2192 received 10.0M, 0.013% loss\n"},
        {judge_ping("h", "64 bytes from h: icmp_seq=1 ttl=64 time=0.25 ms\n", now()).message,
         "h \u00b7 1 replies (of 30, 96.7% loss) \u00b7 avg 0.25 \u00b7 p50 0.25 \u00b7 p95 0.25 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    ::setlocale(LC_NUMERIC, "C");
}

class CriteriaThroughputWithoutIperf3 : public CriteriaTest {};

TEST_F(CriteriaThroughputWithoutIperf3, EveryStepFailsWithTheSpawnError) {
    ::setenv("PATH", fake_dir.c_str(), 1);  // no iperf3 anywhere
    // The run works on state->config, so state has to live until await returns.
    auto state = state_with(config("127.0.0.1"));
    CriteriaResult r = await(run_criteria_test(state->config, "rfc_forwarding_rate"));
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.metrics, (Metrics{{"no_loss_mbps", 0}}));
    // One line for each of the five rates: a step that cannot start does not stop the ones after
    // it.
    std::string expected;
    for (const char* rate : {"10", "50", "100", "300", "500"})
        expected += std::string("offered ") + rate + "M FAILED: spawn iperf3 failed: No such file or directory\n";
    EXPECT_EQ(r.evidence, expected);

    // A test with a single run reports the same spawn error in its message, behind its own prefix.
    r = await(run_criteria_test(state->config, "udp_low_load"));
    EXPECT_EQ(r.message, "iperf3 UDP failed: spawn iperf3 failed: No such file or directory");
}

}  // namespace
}  // namespace criteriatest
