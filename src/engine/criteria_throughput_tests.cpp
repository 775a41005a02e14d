// The criteria tests that measure the path to the LAN receiver with iperf3.
#include <cmath>

#include "core/text.hpp"
#include "engine/criteria.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
// Key paths into the iperf3 JSON report, outermost key first. The judges read them through
// number_or, so a missing key becomes the fallback that the judge passes, not an error. UDP
// figures share end.sum, while TCP has separate sums for the sending and the receiving side.
constexpr MetricPath udp_bits_per_second{"end", "sum", "bits_per_second"};
constexpr MetricPath udp_lost_percent{"end", "sum", "lost_percent"};
constexpr MetricPath udp_jitter_ms{"end", "sum", "jitter_ms"};
constexpr MetricPath udp_packets{"end", "sum", "packets"};
constexpr MetricPath udp_lost_packets{"end", "sum", "lost_packets"};
constexpr MetricPath tcp_sent_bits_per_second{"end", "sum_sent", "bits_per_second"};
constexpr MetricPath tcp_received_bits_per_second{"end", "sum_received", "bits_per_second"};
constexpr MetricPath tcp_retransmits{"end", "sum_sent", "retransmits"};

constexpr const char* no_receiver = "no LAN receiver configured";
// The TCP runner answers with this longer text, which names the config key to set; the UDP, single
// and stepped runners use the short one.
constexpr const char* no_receiver_tcp =
    "no LAN receiver configured (set console_agent_addr in this Agent's config.json and restart it)";

// The fallback enters the comparisons like a measured value, so it takes part in the verdict: 100
// for loss keeps a step out of the best forwarding rate, and 0 for both TCP rates ends below the 1
// Mbps minimum.
double number_or(const Json& report, MetricPath path, double absent) {
    return iperf3_number(report, path).value_or(absent);
}

// Builds the value of iperf3's -b option in megabits per second: 50 becomes "50M".
std::string rate_text(std::uint32_t mbps) { return std::to_string(mbps) + "M"; }

// Early exit of the judges that take a single report. Call it only when the report holds an error,
// since it reads error() unconditionally. The result is a fail with the prefixed error text and no
// metrics.
CriteriaResult failed(std::string test_id, const std::string& prefix, const Result<Json>& report, Instant start) {
    return make_criteria_result(std::move(test_id), ResultStatus::fail, prefix + report.error(), {}, std::nullopt,
                                start);
}
}  // namespace

// The verdict rests on loss alone. rate_mbps is the offered rate and only goes into the text and
// the target_mbps metric, so 200M offered with 120 Mbps measured and 0.5% loss still passes.
CriteriaResult judge_udp_load(std::string test_id, std::uint32_t rate_mbps, const Result<Json>& report,
                              Instant start) {
    if (!report) return failed(std::move(test_id), "iperf3 UDP failed: ", report, start);
    // iperf3 reports bits per second; dividing by 1e6 gives decimal megabits, so 48700000 becomes
    // 48.7.
    const double mbps = number_or(*report, udp_bits_per_second, 0) / 1e6;
    const double loss = number_or(*report, udp_lost_percent, 0);
    const double jitter = number_or(*report, udp_jitter_ms, 0);
    // The upper bounds are exclusive: 0.99% passes, 1% and 4.99% warn, 5% fails.
    const ResultStatus status = loss < 1 ? ResultStatus::pass : loss < 5 ? ResultStatus::warn : ResultStatus::fail;
    return make_criteria_result(
        std::move(test_id), status,
        "UDP " + rate_text(rate_mbps) + " target \u2192 " + fixed_text(mbps, 1) + " Mbps, " + fixed_text(loss, 2) + "% loss, " +
            fixed_text(jitter, 2) + " ms jitter",
        {{"mbps", mbps}, {"loss_pct", loss}, {"jitter_ms", jitter}, {"target_mbps", double(rate_mbps)}}, std::nullopt,
        start);
}

CriteriaResult judge_tcp_goodput(std::string test_id, const Result<Json>& report, Instant start) {
    if (!report) return failed(std::move(test_id), "iperf3 TCP failed: ", report, start);
    const double sent = number_or(*report, tcp_sent_bits_per_second, 0) / 1e6;
    const double recv = number_or(*report, tcp_received_bits_per_second, 0) / 1e6;
    // The receiver's figure counts what arrived, so it wins whenever it is above 0. Otherwise the
    // sender's figure stands in: sent 94.1 and received 0 gives 94.1. The metrics keep both, so
    // the choice can be traced.
    const double mbps = recv > 0 ? recv : sent;
    const double retransmits = number_or(*report, tcp_retransmits, 0);
    // There is no warn level here. Exactly 1 Mbps still fails, and so does a report in which both
    // rates are missing.
    return make_criteria_result(std::move(test_id), mbps <= 1 ? ResultStatus::fail : ResultStatus::pass,
                                fixed_text(mbps, 1) + " Mbps (" + fixed_text(retransmits, 0) + " retransmits)",
                                {{"mbps", mbps}, {"sent_mbps", sent}, {"recv_mbps", recv}, {"retransmits", retransmits}},
                                std::nullopt, start);
}

// Tighter loss bounds than judge_udp_load: 0.05% passes, 0.1% already warns and 1% fails. The
// "100M offered" in the text is fixed, so it has to agree with the -b value in the rfc_frame_loss
// row of the table.
CriteriaResult judge_frame_loss(const Result<Json>& report, Instant start) {
    const std::string id = "rfc_frame_loss";
    if (!report) return failed(id, "iperf3 failed: ", report, start);
    const double loss = number_or(*report, udp_lost_percent, 0);
    const double lost = number_or(*report, udp_lost_packets, 0);
    const double packets = number_or(*report, udp_packets, 0);
    const ResultStatus status = loss < 0.1 ? ResultStatus::pass : loss < 1 ? ResultStatus::warn : ResultStatus::fail;
    return make_criteria_result(id, status,
                                fixed_text(loss, 3) + "% frame loss (" + fixed_text(lost, 0) + "/" + fixed_text(packets, 0) +
                                    " packets) at 100M offered",
                                {{"loss_pct", loss}, {"lost_packets", lost}, {"sent_packets", packets}}, std::nullopt,
                                start);
}

// Jitter alone decides: 1.9 ms passes, 2 ms warns, 10 ms fails. Loss is reported but doesn't
// change the status. The "5 Mbps" in the text has to match the -b value in the rfc_latency row.
CriteriaResult judge_latency(const Result<Json>& report, Instant start) {
    const std::string id = "rfc_latency";
    if (!report) return failed(id, "iperf3 failed: ", report, start);
    const double jitter = number_or(*report, udp_jitter_ms, 0);
    const double loss = number_or(*report, udp_lost_percent, 0);
    const ResultStatus status =
        jitter < 2 ? ResultStatus::pass : jitter < 10 ? ResultStatus::warn : ResultStatus::fail;
    return make_criteria_result(id, status,
                                "jitter " + fixed_text(jitter, 2) + " ms at 5 Mbps (" + fixed_text(loss, 2) +
                                    "% loss). One-way latency needs paired timestamping (Phase 3).",
                                {{"jitter_ms", jitter}, {"loss_pct", loss}}, std::nullopt, start);
}

// The 3 s and 500M in the text repeat the arguments in the rfc_back_to_back row; change them
// together.
CriteriaResult judge_back_to_back(const Result<Json>& report, Instant start) {
    const std::string id = "rfc_back_to_back";
    if (!report) return failed(id, "iperf3 failed: ", report, start);
    const double packets = number_or(*report, udp_packets, 0);
    const double lost = number_or(*report, udp_lost_packets, 0);
    // Packets that got through: 1000 counted with 30 lost gives 970.
    const double burst = packets - lost;
    // The bounds scale with the packet count: of 1000 packets, fewer than 50 lost passes and fewer
    // than 200 warns. Multiplying avoids a division by zero, and with 0 packets both comparisons
    // are 0 < 0, which is false, so an empty run fails.
    const ResultStatus status = lost < 0.05 * packets  ? ResultStatus::pass
                                : lost < 0.2 * packets ? ResultStatus::warn
                                                       : ResultStatus::fail;
    return make_criteria_result(id, status,
                                fixed_text(burst, 0) + " packets accepted in 3s at 500M offered, " + fixed_text(lost, 0) +
                                    " dropped",
                                {{"burst_packets", burst}, {"dropped", lost}}, std::nullopt, start);
}

// A failed step doesn't end the evaluation. It leaves a line in the evidence and no metrics, and
// the other steps can still earn a pass.
CriteriaResult judge_forwarding_rate(const std::vector<Iperf3Step>& steps, Instant start) {
    double best = 0;
    Metrics metrics;
    std::string evidence;
    for (const Iperf3Step& step : steps) {
        const std::string r = std::to_string(step.value);
        if (!step.report) {
            evidence += "offered " + r + "M FAILED: " + step.report.error() + "\n";
            continue;
        }
        const double mbps = number_or(*step.report, udp_bits_per_second, 0) / 1e6;
        // An unreadable loss must not count as a clean step.
        const double loss = number_or(*step.report, udp_lost_percent, 100);
        evidence += "offered " + r + "M \u2192 received " + fixed_text(mbps, 1) + "M, " + fixed_text(loss, 3) + "% loss\n";
        // The offered rate is part of the key so that one map can hold all steps, for example
        // mbps_100 and loss_100.
        metrics["mbps_" + r] = mbps;
        metrics["loss_" + r] = loss;
        // "Zero-loss" means below 0.1% here. If the 100M step measures 94.8 Mbps at 0.02% loss and
        // the 300M step 240 Mbps at 2.5%, best stays 94.8. Taking the maximum makes the result
        // independent of the step order.
        if (loss < 0.1 && mbps > best) best = mbps;
    }
    // Stays 0 when no step qualified, which then fails the test below.
    metrics["no_loss_mbps"] = best;
    return make_criteria_result("rfc_forwarding_rate", best > 1 ? ResultStatus::pass : ResultStatus::fail,
                                "highest zero-loss forwarding rate: " + fixed_text(best, 1) + " Mbps", std::move(metrics),
                                std::move(evidence), start);
}

// The worst step sets the status of the whole sweep; it can only get worse from one step to the
// next.
CriteriaResult judge_packet_size_sweep(const std::vector<Iperf3Step>& steps, Instant start) {
    ResultStatus status = ResultStatus::pass;
    Metrics metrics;
    std::string evidence;
    for (const Iperf3Step& step : steps) {
        const std::string n = std::to_string(step.value);
        if (!step.report) {
            evidence += "size=" + n + " FAILED: " + step.report.error() + "\n";
            // One failed run fails the sweep, but the loop goes on so that the evidence covers the
            // remaining sizes.
            status = ResultStatus::fail;
            continue;
        }
        const double mbps = number_or(*step.report, udp_bits_per_second, 0) / 1e6;
        const double loss = number_or(*step.report, udp_lost_percent, 0);
        metrics["mbps_" + n] = mbps;
        metrics["loss_" + n] = loss;
        evidence += "size=" + n + "B \u2192 " + fixed_text(mbps, 1) + " Mbps, " + fixed_text(loss, 2) + "% loss\n";
        // Exactly 1% still passes and exactly 5% only warns. The check for pass stops a later warn
        // from covering an earlier fail: losses of 0.2, 6 and 3 give pass, fail, fail.
        if (loss > 5)
            status = ResultStatus::fail;
        else if (loss > 1 && status == ResultStatus::pass)
            status = ResultStatus::warn;
    }
    // The sizes in this text are fixed and have to match the list in the table row.
    return make_criteria_result("udp_packet_size_sweep", status,
                                "packet size sweep 64/512/1024/1500 B \u2014 see evidence", std::move(metrics),
                                std::move(evidence), start);
}

// The parameters are taken by value because an awaitable starts only when awaited, by which time
// the table lambda that made it has returned; a reference to its Config would dangle.
asio::awaitable<CriteriaResult> run_iperf3_udp(Config cfg, std::string test_id, std::uint32_t rate_mbps) {
    const Instant start = std::chrono::steady_clock::now();
    const auto receiver = optional_text(cfg.console_agent_addr);
    if (!receiver) co_return not_configured_result(std::move(test_id), no_receiver, start);
    std::vector<std::string> args{"-t", "10", "-u", "-b", rate_text(rate_mbps)};
    // The 20 s limit leaves 10 s on top of the 10 s test for connecting and reporting.
    auto report = co_await run_iperf3(20s, *receiver, iperf3_port, std::move(args));
    co_return judge_udp_load(std::move(test_id), rate_mbps, report, start);
}

// Not a coroutine itself: it hands on the awaitable of run_iperf3_udp, which owns the moved
// config.
asio::awaitable<CriteriaResult> udp_high_load(Config cfg) {
    return run_iperf3_udp(std::move(cfg), "udp_high_load", 200);
}

// test_secs has to equal the -t value in args. Only the limit is derived from it (10 gives 20 s);
// iperf3 itself never sees it.
asio::awaitable<CriteriaResult> run_iperf3_tcp(Config cfg, std::string test_id, std::vector<std::string> args,
                                               std::uint32_t test_secs) {
    const Instant start = std::chrono::steady_clock::now();
    const auto receiver = optional_text(cfg.console_agent_addr);
    if (!receiver) co_return not_configured_result(std::move(test_id), no_receiver_tcp, start);
    auto report = co_await run_iperf3(std::chrono::seconds(test_secs + 10), *receiver, iperf3_port, std::move(args));
    co_return judge_tcp_goodput(std::move(test_id), report, start);
}

namespace {
// id is used only when no receiver is configured. The judge writes its own id into the result, so
// the two have to be the same.
asio::awaitable<CriteriaResult> single_run(Config cfg, std::string id, std::chrono::seconds limit,
                                           std::vector<std::string> args,
                                           CriteriaResult (*judge)(const Result<Json>&, Instant)) {
    const Instant start = std::chrono::steady_clock::now();
    const auto receiver = optional_text(cfg.console_agent_addr);
    if (!receiver) co_return not_configured_result(std::move(id), no_receiver, start);
    auto report = co_await run_iperf3(limit, *receiver, iperf3_port, std::move(args));
    co_return judge(report, start);
}

// Runs the steps one after another, so they don't compete for the link. limit applies to each
// step, not to the whole: five steps of 10 s may take up to about 50 s. As in single_run, id has
// to match the one the judge writes.
asio::awaitable<CriteriaResult> stepped_run(Config cfg, std::string id, std::chrono::seconds limit,
                                            std::vector<std::uint32_t> values,
                                            std::vector<std::string> (*args_for)(std::uint32_t),
                                            CriteriaResult (*judge)(const std::vector<Iperf3Step>&, Instant)) {
    const Instant start = std::chrono::steady_clock::now();
    const auto receiver = optional_text(cfg.console_agent_addr);
    if (!receiver) co_return not_configured_result(std::move(id), no_receiver, start);
    std::vector<Iperf3Step> steps;
    for (std::uint32_t v : values) {
        Result<Json> report = co_await run_iperf3(limit, *receiver, iperf3_port, args_for(v));
        // Failed reports are kept too, together with their value, so that the judge can name the
        // step that failed.
        steps.push_back(Iperf3Step{v, std::move(report)});
    }
    co_return judge(steps, start);
}

std::vector<std::string> forwarding_step_args(std::uint32_t rate) { return {"-t", "4", "-u", "-b", rate_text(rate)}; }
// The rate stays at 50M so that only the datagram payload, set by -l in bytes, varies between
// steps.
std::vector<std::string> sweep_step_args(std::uint32_t size) {
    return {"-t", "4", "-u", "-b", "50M", "-l", std::to_string(size)};
}
}  // namespace

namespace {
// With -R the receiver sends, which makes a run a download; without it this side uploads, and
// --bidir does both at once. -P 4 opens four parallel streams.
constexpr NamedCriteriaTest throughput_table[] = {
    {"udp_high_load", udp_high_load},
    {"udp_medium_load", [](Config c) { return run_iperf3_udp(std::move(c), "udp_medium_load", 50); }},
    {"udp_low_load", [](Config c) { return run_iperf3_udp(std::move(c), "udp_low_load", 5); }},
    {"tcp_goodput_dl", [](Config c) { return run_iperf3_tcp(std::move(c), "tcp_goodput_dl", {"-t", "10", "-R"}, 10); }},
    {"tcp_goodput_ul", [](Config c) { return run_iperf3_tcp(std::move(c), "tcp_goodput_ul", {"-t", "10"}, 10); }},
    {"tcp_goodput_bidir",
     [](Config c) { return run_iperf3_tcp(std::move(c), "tcp_goodput_bidir", {"-t", "10", "--bidir"}, 10); }},
    {"tcp_goodput_4sess_dl",
     [](Config c) { return run_iperf3_tcp(std::move(c), "tcp_goodput_4sess_dl", {"-t", "10", "-P", "4", "-R"}, 10); }},
    {"tcp_goodput_4sess_ul",
     [](Config c) { return run_iperf3_tcp(std::move(c), "tcp_goodput_4sess_ul", {"-t", "10", "-P", "4"}, 10); }},
    {"tcp_goodput_4sess_bidir",
     [](Config c) {
         return run_iperf3_tcp(std::move(c), "tcp_goodput_4sess_bidir", {"-t", "10", "-P", "4", "--bidir"}, 10);
     }},
    {"udp_packet_size_sweep",
     [](Config c) {
         return stepped_run(std::move(c), "udp_packet_size_sweep", 12s, {64, 512, 1024, 1500}, sweep_step_args,
                            judge_packet_size_sweep);
     }},
    {"rfc_forwarding_rate",
     [](Config c) {
         return stepped_run(std::move(c), "rfc_forwarding_rate", 10s, {10, 50, 100, 300, 500}, forwarding_step_args,
                            judge_forwarding_rate);
     }},
    {"rfc_frame_loss",
     [](Config c) {
         return single_run(std::move(c), "rfc_frame_loss", 20s, {"-t", "10", "-u", "-b", "100M"}, judge_frame_loss);
     }},
    {"rfc_latency",
     [](Config c) { return single_run(std::move(c), "rfc_latency", 20s, {"-t", "10", "-u", "-b", "5M"}, judge_latency); }},
    {"rfc_back_to_back",
     [](Config c) {
         return single_run(std::move(c), "rfc_back_to_back", 10s, {"-t", "3", "-u", "-b", "500M", "-l", "1500"},
                           judge_back_to_back);
     }},
};
}  // namespace

// The span points into a static array, so it stays valid for the whole program.
std::span<const NamedCriteriaTest> throughput_tests() { return throughput_table; }
