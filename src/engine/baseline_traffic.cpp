// Readiness checks of the traffic tools and the LAN receiver.
#include <cmath>

#include <boost/asio/co_spawn.hpp>

#include "core/text.hpp"
#include "engine/baseline_checks.hpp"
#include "engine/baseline_runners.hpp"
#include "engine/ping_target.hpp"

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

using enum ResultStatus;

constexpr const char* iperf3_download_page = "https://iperf.fr/iperf-download.php";

// One candidate program with the single option that makes it print its version, because tcpdump
// takes a different one from the other two.
struct CaptureTool {
    const char* name;
    const char* arg;
};
// Tried in this order; the first that answers wins.
constexpr CaptureTool capture_tools[] = {{"tshark", "-v"}, {"dumpcap", "-v"}, {"tcpdump", "--version"}};

// NaN is spelled out here so the message text does not depend on how fixed_text would print it.
std::string average_text(float average) {
    if (std::isnan(average)) return "NaN";
    return fixed_text(average, 1);
}

// "host:port" as the system resolves it: split at the last colon; a bracketed host
// ("[::1]") loses its brackets.
std::pair<std::string, std::string> host_and_port(const std::string& address) {
    // A colon must be present. The one caller appends ":5201", so "rig:5201" splits into "rig" and
    // "5201", and colons inside an IPv6 host stay in the host part.
    const auto colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    // The size test keeps a lone "[" from being treated as a bracket pair, and "[]" becomes an
    // empty host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, port};
}

}  // namespace

// A tool that cannot be run is a fail, while one that runs but does not name itself is only a
// warn. The coroutine holds c by reference, so the context must outlive the awaited run.
awaitable<BaselineResult> check_traffic_iperf3(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto version = co_await run_version("iperf3", tool_args("-v"));
    if (!version)
        co_return make_baseline_result(c.test_id, fail,
                                       "iperf3 not on PATH — install from " + std::string(iperf3_download_page),
                                       std::nullopt, started);
    const std::string line(first_line(version.value()));
    std::string lower = line;
    // std::tolower is undefined for negative values other than EOF, so each char goes through
    // unsigned char first; a UTF-8 byte would otherwise be negative where char is signed.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.find("iperf") != std::string::npos)
        co_return make_baseline_result(c.test_id, pass, "found: " + std::string(trim_space(line)), version.value(), started);
    co_return make_baseline_result(c.test_id, warn, "iperf3 reported but version line missing", version.value(),
                                   started);
}

// Grades the mean round trip to the configured receiver, or to the default target when none is
// set. Each step returns early, so the average is computed from at least one reply.
awaitable<BaselineResult> check_traffic_lan_ping(const CheckContext& c) {
    const auto started = CheckClock::now();
    const std::optional<std::string> chosen =
        c.config.console_agent_addr.empty() ? default_ping_target() : c.config.console_agent_addr;
    if (!chosen) co_return make_baseline_result(c.test_id, not_configured, no_ping_target_text, std::nullopt, started);
    const std::string target = *chosen;
    // The host is checked before it becomes a ping argument, so a rejected value never reaches the
    // command line.
    if (!is_safe_ping_host(target))
        co_return make_baseline_result(c.test_id, fail, "ping " + target + " failed",
                                       "'" + target + "' is not a valid host address", started);
    // Three requests a second apart with a two-second reply wait end after about four seconds even
    // when nothing answers, which leaves slack within the 8 s limit.
    auto ping = co_await run_cmd(8s, "ping", tool_args("-c", "3", "-W", "2", target));
    if (!ping) co_return make_baseline_result(c.test_id, fail, "ping " + target + " failed", ping.error(), started);
    const auto times = ping_times(ping.value());
    if (times.empty())
        co_return make_baseline_result(c.test_id, fail, "ping " + target + " — no responses parsed", ping.value(),
                                       started);
    float sum = 0;
    for (float t : times) sum += t;
    // Lost replies are not in times, so they do not raise the average; they show only in the reply
    // count.
    const float average = sum / static_cast<float>(times.size());
    // Both limits are exclusive. Replies of 4, 5 and 9 ms average 6 ms and give warn; exactly 5 is
    // already warn and exactly 30 is fail. NaN compares false twice and also ends as fail.
    const ResultStatus status = average < 5.0f ? pass : average < 30.0f ? warn : fail;
    co_return make_baseline_result(c.test_id, status,
                                   "ping " + target + ": " + average_text(average) + " ms avg over " +
                                       std::to_string(times.size()) + " replies",
                                   ping.value(), started);
}

// Opens a TCP connection only; no iperf3 traffic is run. There is no default target here, unlike
// the ping check.
awaitable<BaselineResult> check_traffic_lan_iperf3(const CheckContext& c) {
    const auto started = CheckClock::now();
    if (c.config.console_agent_addr.empty())
        co_return make_baseline_result(
            c.test_id, not_configured,
            "no LAN receiver configured yet (set console_agent_addr in this Agent's config.json and restart it)",
            std::nullopt, started);
    // The port is always appended, so the configured value has to be a bare host.
    const std::string address = c.config.console_agent_addr + ":5201";
    const std::pair<std::string, std::string> host_port = host_and_port(address);
    // Two layers of result: an empty optional means the time limit passed, while a present Status
    // tells whether the connection succeeded or carries its error text.
    const std::optional<Status> outcome = co_await connect_within(host_port.first, host_port.second);
    if (!outcome)
        co_return make_baseline_result(c.test_id, fail,
                                       "TCP connect to " + address + " timed out — is iperf3 -s running there?",
                                       std::nullopt, started);
    // The outer star is valid only because the empty case has returned above.
    if (!*outcome)
        co_return make_baseline_result(c.test_id, fail, "TCP connect to " + address + " failed: " + outcome->error(),
                                       std::nullopt, started);
    co_return make_baseline_result(c.test_id, pass, "TCP connect to " + address + " succeeded (iperf3 -s reachable)",
                                   std::nullopt, started);
}

// Returns at the first tool that prints something usable, so later candidates are not started.
// Finding none is a warn, in keeping with the catalogue, where this check is not required.
awaitable<BaselineResult> check_traffic_capture_tools(const CheckContext& c) {
    const auto started = CheckClock::now();
    for (const CaptureTool& tool : capture_tools) {
        auto version = co_await run_version(tool.name, tool_args(tool.arg));
        if (!version) continue;
        const std::string line(trim_space(first_line(version.value())));
        // A tool that runs but prints a blank first line counts as no answer, and the next
        // candidate is tried.
        if (line.empty()) continue;
        co_return make_baseline_result(c.test_id, pass, std::string(tool.name) + " available: " + line,
                                       version.value(), started);
    }
    co_return make_baseline_result(
        c.test_id, warn, "no capture tool found (tshark / dumpcap / tcpdump) — monitor-card capture unavailable",
        std::nullopt, started);
}
