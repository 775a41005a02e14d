#pragma once
// Criteria (benchmark) tests: their result records and store, the runners they reach the
// rig and the LAN receiver through, and the tests themselves. A test never fails as an
// operation: every outcome, a missing setting or a tool error included, is a result.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "core/result_map.hpp"
#include "engine/results.hpp"
#include "rig/stations.hpp"

using Instant = std::chrono::steady_clock::time_point;

// ---- results --------------------------------------------------------------------------
inline constexpr std::size_t criteria_evidence_limit_bytes = 1200;

// Empty becomes none; longer than the limit is cut on a character boundary and marked "…".
std::optional<std::string> truncate_evidence(std::optional<std::string> evidence);

CriteriaResult make_criteria_result(std::string test_id, ResultStatus status, std::string message, Metrics metrics,
                                    std::optional<std::string> evidence, Instant start);
CriteriaResult skip_result(std::string test_id, std::string message);
CriteriaResult not_configured_result(std::string test_id, std::string message, Instant start);


// ---- runners --------------------------------------------------------------------------
// A finished child's streams, decoded; its exit status is never an error.
struct ToolOutput {
    std::string stdout_text;
    std::string stderr_text;
};

// Errors: "spawn {} failed: {}" and "{} timed out after {}s". A child that overruns the
// limit is abandoned, not killed.
boost::asio::awaitable<Result<ToolOutput>> run_with_timeout(std::chrono::seconds limit, std::string program,
                                                            std::vector<std::string> args);

// The JSON report iperf3 wrote, read from a finished run's streams. A report holding a
// top-level "error" member describes a run that did not happen: it is an error, its text.
Result<Json> iperf3_report_from_output(const ToolOutput& output);

// What iperf3 answers while its server runs another client's test.
inline constexpr std::string_view iperf3_busy_error = "the server is busy running a test. try again later";
// The waits before each new attempt while the server answers busy.
inline constexpr std::chrono::milliseconds iperf3_busy_waits[] = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(1250)};

// "iperf3 -c HOST -p PORT -J EXTRA..." under the limit (each attempt); a busy server is
// asked again after each of iperf3_busy_waits.
boost::asio::awaitable<Result<Json>> run_iperf3(std::chrono::seconds limit, std::string host, std::uint16_t port,
                                                std::vector<std::string> extra_args);

struct MetricPath {
    const char* a;
    const char* b;
    const char* c;
};
std::optional<double> iperf3_number(const Json& report, MetricPath path);

// None when the text is empty; blanks count as set.
std::optional<std::string> optional_text(const std::string& text);

struct AssociationTarget {
    std::string phy;
    std::string ssid;
};
// The radio and network a station test associates with, or the finished result when it
// cannot (no SSID set, not root).
boost::asio::awaitable<std::variant<AssociationTarget, CriteriaResult>> association_prereqs(std::string test_id,
                                                                                           const Config& cfg);

// Round-trip times in milliseconds, one per reply line; non-numbers are dropped.
std::vector<double> parse_ping_times(std::string_view ping_output);

// ---- tests ----------------------------------------------------------------------------
// What the tests use: the store their results go to and the settings, copied when each
// test starts.
struct CriteriaState {
    CriteriaStore results;
    const GuardedConfig& config;
};

// The test of `test_id`, or the unknown-id failure; takes a Config copy first.
boost::asio::awaitable<CriteriaResult> run_criteria_test(const GuardedConfig& config, std::string test_id);
// Every criteria id of the catalogue in order, one after another, each stored as it ends.
boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(CriteriaState state);

// Runs one test and stores its result.
boost::asio::awaitable<CriteriaResult> criteria_run_one(CriteriaState state, std::string test_id);
// Every stored result, in the store's own order.
boost::asio::awaitable<std::vector<CriteriaResult>> criteria_results(CriteriaStore store);
// Stores a result under its test id, replacing the one held for that id (the latency-probe
// commands store their results through it too).
boost::asio::awaitable<void> store_criteria_result(CriteriaStore store, CriteriaResult result);

// The tests one by one, on a Config copy. The station tests bring up real stations.
boost::asio::awaitable<CriteriaResult> basic_association(Config cfg);
boost::asio::awaitable<CriteriaResult> basic_authentication(Config cfg);
boost::asio::awaitable<CriteriaResult> basic_dhcp(Config cfg);
boost::asio::awaitable<CriteriaResult> basic_link_rate();
boost::asio::awaitable<CriteriaResult> basic_ping_rtt(Config cfg);
boost::asio::awaitable<CriteriaResult> capacity_assoc_burst(Config cfg);
boost::asio::awaitable<CriteriaResult> app_http_get(Config cfg);

// The three UDP load levels share this body; a latency probe loads the Agent with
// udp_high_load while it measures.
boost::asio::awaitable<CriteriaResult> run_iperf3_udp(Config cfg, std::string test_id, std::uint32_t rate_mbps);
boost::asio::awaitable<CriteriaResult> udp_high_load(Config cfg);
boost::asio::awaitable<CriteriaResult> run_iperf3_tcp(Config cfg, std::string test_id, std::vector<std::string> args,
                                                      std::uint32_t test_secs);
// One executing test of the dispatch tables: its id and its body, given a Config copy.
using CriteriaTest = boost::asio::awaitable<CriteriaResult> (*)(Config cfg);
struct NamedCriteriaTest {
    const char* id;
    CriteriaTest run;
};
// The iperf3 tests: UDP load, TCP goodput, benchmarks, sweep.
std::span<const NamedCriteriaTest> throughput_tests();

// ---- verdicts, from what the tools answered (the tests above are these plus the runs) --
// The address after "bound to " in dhclient's joined output, or the no-lease error.
Result<std::string> dhcp_lease_address(std::string_view joined_output);

CriteriaResult judge_ping(std::string target, const std::string& ping_stdout, Instant start);
CriteriaResult judge_link_rate(const std::string& iface, const std::string& link_stdout, Instant start);
CriteriaResult judge_assoc_burst(const StationBatchOutcome& outcome, Instant start);

CriteriaResult judge_udp_load(std::string test_id, std::uint32_t rate_mbps, const Result<Json>& report, Instant start);
CriteriaResult judge_tcp_goodput(std::string test_id, const Result<Json>& report, Instant start);
CriteriaResult judge_frame_loss(const Result<Json>& report, Instant start);
CriteriaResult judge_latency(const Result<Json>& report, Instant start);
CriteriaResult judge_back_to_back(const Result<Json>& report, Instant start);

// One step of a stepped test: the offered rate or datagram size, and its run.
struct Iperf3Step {
    std::uint32_t value;
    Result<Json> report;
};
CriteriaResult judge_forwarding_rate(const std::vector<Iperf3Step>& steps, Instant start);
CriteriaResult judge_packet_size_sweep(const std::vector<Iperf3Step>& steps, Instant start);

// The LAN receiver's iperf3 port.
inline constexpr std::uint16_t iperf3_port = 5201;
