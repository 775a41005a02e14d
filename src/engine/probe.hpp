#pragma once
// The UDP latency probe: the measuring engine (round trips against an echo responder at a
// fixed rate, condensed in histograms for the whole run or per time bucket), the rules that
// judge and report a run, and the four probe commands that run it against the paired Agent.
//
// The probe owns no link: the application layer hands it the remote call that loads the
// Agent and the address the Console's link reached.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/config.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "engine/results.hpp"
#include "histogram/histogram.hpp"

class Runtime;

// ---- the engine ---------------------------------------------------------------------------
// The datagram: sequence number (bytes 0..7) and send time in monotonic nanoseconds (bytes
// 8..15), both little-endian. Only the probe reads the send time back: the responder echoes
// the bytes unchanged, so the same clock times both ends of a round trip.
inline constexpr std::size_t probe_datagram_bytes = 16;
inline constexpr std::size_t probe_receive_bytes = 64;
// Echoes are still taken this long after the last send.
inline constexpr std::chrono::milliseconds probe_receive_tail{200};
// Each sequence number counts once among the most recent this many sent; an echo of an older
// one counts as lost.
inline constexpr std::uint64_t probe_echo_window = std::uint64_t{1} << 20;
// Each bucket holds a histogram of about 140 KB; the commands need at most 288.
inline constexpr std::uint64_t probe_max_buckets = 1024;

struct ProbeSummary {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    double loss_ratio = 0;
    std::uint64_t count = 0;
    std::uint64_t mean_us = 0;
    std::uint64_t min_us = 0;
    std::uint64_t max_us = 0;
    std::uint64_t p50_us = 0;
    std::uint64_t p95_us = 0;
    std::uint64_t p99_us = 0;
    std::uint64_t p99_9_us = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t rate_pps = 0;
    // Echoes dropped because their sequence number had already come back.
    std::uint64_t duplicates = 0;
    // Datagrams sent per second of sending, to one decimal: below rate_pps when the sender
    // could not keep up.
    double rate_reached_pps = 0;
};

RECORD_FIELDS(ProbeSummary, field("sent", &ProbeSummary::sent), field("received", &ProbeSummary::received),
              field("lost", &ProbeSummary::lost), field("loss_ratio", &ProbeSummary::loss_ratio),
              field("count", &ProbeSummary::count), field("mean_us", &ProbeSummary::mean_us),
              field("min_us", &ProbeSummary::min_us), field("max_us", &ProbeSummary::max_us),
              field("p50_us", &ProbeSummary::p50_us), field("p95_us", &ProbeSummary::p95_us),
              field("p99_us", &ProbeSummary::p99_us), field("p99_9_us", &ProbeSummary::p99_9_us),
              field("duration_ms", &ProbeSummary::duration_ms), field("rate_pps", &ProbeSummary::rate_pps),
              field("duplicates", &ProbeSummary::duplicates),
              field("rate_reached_pps", &ProbeSummary::rate_reached_pps));

struct BucketedSummary {
    ProbeSummary overall;
    std::uint64_t bucket_ms = 0;
    std::vector<ProbeSummary> buckets;
};

RECORD_FIELDS(BucketedSummary, field("overall", &BucketedSummary::overall),
              field("bucket_ms", &BucketedSummary::bucket_ms), field("buckets", &BucketedSummary::buckets));

// A histogram of round trips in µs (1 to 60,000,000, three significant digits), or the
// text of why it could not be made.
Result<LatencyHistogram> new_probe_histogram();

// What one run or bucket counted beside its round trips. `sending` is how long datagrams
// were being sent.
struct ProbeCounts {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t duplicates = 0;
    std::chrono::nanoseconds sending{0};
};

// The statistics of `counts` and the round trips of `histogram`.
ProbeSummary probe_summary(const ProbeCounts& counts, const LatencyHistogram& histogram, std::uint64_t duration_ms,
                           std::uint32_t rate_pps);

// Which of the most recent probe_echo_window sequence numbers tried have had their echo: a
// bitmap of 128 KiB made with it, so that nothing is made per datagram.
class EchoWindow {
public:
    enum class Echo { first, repeat, too_old, never_sent };

    EchoWindow();

    // The sequence number of the next datagram.
    std::uint64_t next() const { return next_; }
    // The next datagram was tried; one that did not go out can have no echo.
    void tried(bool went_out);
    // What the echo of `sequence` is; the first echo of a sequence number is marked taken.
    Echo take(std::uint64_t sequence);

private:
    std::vector<std::uint64_t> taken_;
    std::uint64_t next_ = 0;
};

// When the next datagram goes. Each wait counts from the previous send and lasts only what
// is left of the interval: no fixed grid, no catch-up burst. A timer wakes the sender later
// than asked; the pacer learns by how much and asks that much earlier, so that the send
// lands on time. When less is left than a wake-up takes, the datagram goes at once if the
// sends before it came late by at least as much, else at its time.
class ProbePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProbePacer(Clock::duration interval) : interval_(interval) {}

    // A datagram went at `at`.
    void sent(Clock::time_point at);
    // When to wake for the next send, it being `now`: `now` itself means at once.
    Clock::time_point next_wake(Clock::time_point now) const;
    // The wake-up asked for `asked` came at `came`.
    void woke(Clock::time_point asked, Clock::time_point came);

    // How much earlier than the send's time the sender asks to be woken.
    Clock::duration lead() const { return lead_; }

private:
    Clock::duration interval_;
    // How late wake-ups have been coming, on average; the lead is that, at most half an
    // interval.
    Clock::duration lateness_{0};
    Clock::duration lead_{0};
    // How much later than one interval apart the sends came, over the recent ones (at most
    // one interval either way, so that a stall is never made up).
    Clock::duration behind_{0};
    std::optional<Clock::time_point> previous_;
};

// Sends at `rate_pps` for `duration` from one socket connected to `target`, then takes
// echoes for the receive tail. Errors: "rate_pps must be > 0", "duration must be > 0",
// "bind: …", "connect: …", "histogram init: …", "recv join: …".
boost::asio::awaitable<Result<ProbeSummary>> probe_measure(boost::asio::ip::udp::endpoint target,
                                                           std::uint32_t rate_pps,
                                                           std::chrono::milliseconds duration);
// The same with one summary per `bucket` of the run: a datagram, its echo and its round trip
// count in the bucket in which it was sent, so that no bucket receives more than it sent.
// Errors as above, and "bucket_duration must be > 0", "bucket count: … is above the limit
// of 1024", "overall init: …".
boost::asio::awaitable<Result<BucketedSummary>> probe_measure_bucketed(boost::asio::ip::udp::endpoint target,
                                                                       std::uint32_t rate_pps,
                                                                       std::chrono::milliseconds duration,
                                                                       std::chrono::milliseconds bucket);

// ---- judging a run ------------------------------------------------------------------------
// The drift of a bucketed run: bucket_count, bucket_populated and bucket_ms always; with a
// populated bucket also baseline_p95_ms, max_bucket_p95_ms, min_bucket_p95_ms, drift_ratio,
// drifted and the note.
struct ProbeDrift {
    Metrics values;
    std::optional<std::string> note;
    bool drifted() const;
};
ProbeDrift bucket_drift(const BucketedSummary& summary);

struct ProbeLimits {
    double pass_ms = 0;
    double warn_ms = 0;
    double pass_loss_pct = 0;
    double warn_loss_pct = 0;
};

// Pass, warn or fail. A run without an echo, or without a recorded round trip (`count`),
// fails whatever the limits; drift turns a pass into warn.
ResultStatus probe_verdict(std::uint64_t received, std::uint64_t count, double metric_ms, double loss_pct,
                           const ProbeLimits& limits, bool drifted);

// "{address}:{port} · {label} · {load} · {count} probes · p50 … ms · loss …%", then
// " · rate reached N/s of M/s asked" when the rate reached fell short of the asked one by
// more than 2 %, then " · " and the drift note when one is given.
std::string probe_message(const std::string& address, std::uint16_t echo_port, const std::string& label,
                          const std::string& load_label, const ProbeSummary& summary,
                          const std::optional<std::string>& drift_note);

// ---- the probe commands -------------------------------------------------------------------
// The command argument `params`: each member given replaces the command's default.
struct ProbeParams {
    std::optional<std::uint32_t> rate_pps;
    std::optional<std::uint64_t> duration_ms;
};
RECORD_FIELDS(ProbeParams, field("rate_pps", &ProbeParams::rate_pps),
              field("duration_ms", &ProbeParams::duration_ms));

inline constexpr std::uint32_t probe_max_rate_pps = 100'000;
inline constexpr std::uint64_t probe_max_duration_ms = 86'400'000;  // 24 h

// `params` by the strict reader, members above their bound refused.
Result<ProbeParams> read_probe_params(const Json& value);

enum class LoadMode { none, single, sustained };
enum class ProbeMetric { p95, p99_9 };

struct ProbeSpec {
    std::string test_id;
    std::string label;
    std::string load_profile = "udp_high_load";
    LoadMode load = LoadMode::none;
    std::optional<std::chrono::milliseconds> bucket;
    ProbeLimits limits;
    ProbeMetric metric = ProbeMetric::p95;
    ProbeParams params;
    std::chrono::milliseconds default_duration{0};
    std::uint32_t default_rate = 200;
};

ProbeSpec basic_latency_spec(ProbeParams params);
ProbeSpec p95_latency_spec(ProbeParams params);
ProbeSpec p999_latency_spec(ProbeParams params);
ProbeSpec stress_endurance_spec(ProbeParams params);

struct LoadOutcome {
    enum class Kind { none, done, timeout, error };
    Kind kind = Kind::none;
    std::string status;  // done: the last status the Agent reported
    std::uint32_t cycles = 0;
    std::string error;  // error: its text
};

std::string load_label(const LoadOutcome& outcome);
double load_status_code(const LoadOutcome& outcome);

// Runs `method` on the paired Agent with `params`, waiting at most `limit`: its JSON result
// or an error text.
using RemoteCall = std::function<boost::asio::awaitable<Result<Json>>(std::string method, Json params,
                                                                      std::chrono::seconds limit)>;
// The address the Console's link reached when it is up and was made to `console_agent_addr`;
// none otherwise.
using LinkedAddress =
    std::function<boost::asio::awaitable<std::optional<boost::asio::ip::address>>(std::string console_agent_addr)>;

// Runs the Agent's load test once (single) or again and again until 5 s before `load_end`
// (sustained). Done or error, never timeout.
boost::asio::awaitable<LoadOutcome> drive_remote_load(std::string load_profile, bool sustained,
                                                      std::chrono::steady_clock::time_point load_end,
                                                      RemoteCall remote_call);

// How long a probe waits, after measuring, for its load to end.
struct LoadWaits {
    std::chrono::milliseconds single{std::chrono::seconds(30)};
    std::chrono::milliseconds sustained{std::chrono::seconds(60)};
};

// What the probe commands work with.
struct ProbeContext {
    const GuardedConfig& config;
    CriteriaStore results;
    Runtime& runtime;
    RemoteCall remote_call;
    LinkedAddress linked_address;
    LoadWaits load_waits{};
};

// The echo target of an Agent address and echo port: an IPv4 literal, an IPv6 literal in
// brackets, or a name (the link's reached address, else looked up for at most 5 s, first
// IPv4 else first IPv6). The error is the text that follows "bad echo target …".
boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint>> probe_echo_target(const ProbeContext& context,
                                                                                std::string address,
                                                                                std::uint16_t echo_port);

// Probes the Agent of the Console's configuration as `spec` says, stores the result in the
// criteria results and returns it. Every outcome is a result.
boost::asio::awaitable<CriteriaResult> run_latency_probe(const ProbeContext& context, ProbeSpec spec);

inline constexpr const char* probe_not_configured_text =
    "Console is not paired with an Agent yet \u2014 set console_agent_addr and port in the Connection view.";
