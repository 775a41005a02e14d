// The criteria tests of stations, the radio link and reachability of the LAN receiver.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/text.hpp"
#include "engine/baseline.hpp"
#include "engine/baseline_runners.hpp"
#include "engine/criteria.hpp"
#include "engine/ping_target.hpp"
#include "rig/bring_up.hpp"
#include "rig/child_process.hpp"
#include "rig/radios.hpp"
#include "rig/run_tool.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
// The time bring_up_station() gets for one test station. It is well above the 5 s at which
// basic_association() turns to a warning, so slow associations are measured and not just cut off.
constexpr auto association_limit = std::chrono::milliseconds(15s);
// Both the number of pings requested and the base of the loss figure in judge_ping(), so the two
// cannot drift apart.
constexpr int ping_count = 30;

// Whole milliseconds with the fraction cut off, so 1.9 ms counts as 1. The steady clock keeps
// changes of the system time out of the measurement.
double elapsed_ms(Instant since) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// One of the three fixed test stations.
struct TestStation {
    // The interface name and MAC differ between the three stations, so each test works with an
    // identity of its own. The addresses have the locally administered bit set, which keeps them
    // apart from vendor-assigned ones.
    const char* iface;
    const char* mac;
    // Whether spec_for() hands the configured PSK to the station. When false, the spec's psk stays
    // unset.
    bool pass_psk;
};
constexpr TestStation association_station{"ro_test0", "02:00:00:00:aa:01", true};
constexpr TestStation authentication_station{"ro_test1", "02:00:00:00:aa:02", true};
constexpr TestStation dhcp_station{"ro_test2", "02:00:00:00:aa:03", false};

// Combines the fixed identity of the station with the radio and network found by
// association_prereqs().
StationSpec spec_for(const TestStation& station, const AssociationTarget& target, const Config& cfg) {
    StationSpec spec;
    spec.ssid = target.ssid;
    spec.iface = station.iface;
    spec.mac = station.mac;
    spec.phy = target.phy;
    // An empty PSK becomes none, which stands for an open network and not for a password of zero
    // length.
    if (station.pass_psk) spec.psk = optional_text(cfg.target_psk);
    spec.sae = false;
    return spec;
}

// The station tests' shared opening: the prerequisites, then one bring-up. Either the
// finished result of a failed start, or the station that is up with its assoc time.
struct StationUp {
    // Whoever receives this owns a live station and must call tear_down_station() on its handle on
    // every path.
    BroughtUpStation station;
    // Counted from the start of the test, so it includes the root check and the iw lookup as well
    // as the association itself.
    double assoc_ms = 0;
};
// The caller passes in its own start time and failure prefix, so a failed start already reads as
// that test's result and can be returned as it is.
asio::awaitable<std::variant<StationUp, CriteriaResult>> bring_up_test_station(const std::string& test_id,
                                                                               const TestStation& which,
                                                                               const Config& cfg,
                                                                               const std::string& failure_prefix,
                                                                               Instant start) {
    auto pre = co_await association_prereqs(test_id, cfg);
    // A missing SSID or missing root rights is already a finished result and is passed on with its
    // own status, without the failure prefix.
    if (auto* done = std::get_if<CriteriaResult>(&pre)) co_return std::move(*done);
    auto up = co_await bring_up_station(spec_for(which, std::get<AssociationTarget>(pre), cfg), association_limit);
    if (!up)
        co_return make_criteria_result(test_id, ResultStatus::fail, failure_prefix + up.error(), {}, std::nullopt,
                                       start);
    // The time is read right after the bring-up, before the caller does anything else with the
    // station.
    co_return StationUp{std::move(up).value(), elapsed_ms(start)};
}

// Puts stdout first and adds a newline where stdout does not end with one. Without it, its last
// line and the first of stderr would merge, and dhcp_lease_address() works line by line.
std::string joined_streams(const ChildOutcome& outcome) {
    std::string text = lossy_utf8(outcome.out);
    if (!text.empty() && !text.ends_with('\n') && !outcome.err.empty()) text += '\n';
    text += lossy_utf8(outcome.err);
    return text;
}

asio::awaitable<Result<std::string>> run_dhclient(const std::string& iface) {
    ChildRequest request;
    request.program = "dhclient";
    // -1 makes dhclient try for a lease once instead of carrying on, and -v makes it print the
    // messages the address is read from.
    request.args = {"-1", "-v", iface};
    request.time_limit = std::chrono::milliseconds(8s);
    // dhclient goes to the background once it holds a lease; its exit is the answer.
    request.wait_for_pipes = false;
    ChildOutcome outcome = co_await run_child(std::move(request));
    // A timeout and a failed start have messages of their own. A child that exited goes on to the
    // text check whatever its exit code, so the printed lease line decides.
    switch (outcome.kind) {
    case ChildOutcome::Kind::timed_out:
        co_return error("dhclient timed out");
    case ChildOutcome::Kind::spawn_failed:
        co_return error("dhclient spawn: " + os_error_text(outcome.spawn_errno));
    case ChildOutcome::Kind::exited:
        break;
    }
    co_return dhcp_lease_address(joined_streams(outcome));
}

// Connects to HOST:80 within 3 s (resolution included) and closes at once.
asio::awaitable<bool> port_80_reachable(std::string host) {
    // There may be no status at all, or one that holds an error. Just a present and successful
    // status counts as reachable, so the caller cannot tell a refused connection from a timeout.
    const std::optional<Status> outcome = co_await connect_within(std::move(host), "80");
    const bool reachable = outcome && outcome->ok();
    co_return reachable;
}
}  // namespace

Result<std::string> dhcp_lease_address(std::string_view joined_output) {
    constexpr std::string_view marker = "bound to ";
    // The views point into joined_output, so that text must outlive them; the address is copied
    // into a string before it is returned.
    const auto lines = lines_of(joined_output);
    for (std::string_view line : lines) {
        const auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        // "bound to ADDR -- renewal in 1800 seconds." gives ADDR, because the word ends at the
        // first blank.
        std::string_view address = first_word(line.substr(at + marker.size()));
        if (!address.empty()) return std::string(address);
        // A marker with nothing after it ends the search, and the result is the no-lease error.
        break;
    }
    // The last line is quoted as the likeliest reason. With no output there is no last line, so
    // the check avoids calling back() on an empty list.
    return error("no lease acquired: " + std::string(lines.empty() ? std::string_view{} : lines.back()));
}

boost::asio::awaitable<CriteriaResult> basic_association(Config cfg) {
    const std::string id = "basic_association";
    const Instant start = std::chrono::steady_clock::now();
    // From here on the station is up unless a finished result came back, so the code below has to
    // reach the teardown.
    auto up = co_await bring_up_test_station(id, association_station, cfg, "associate failed: ", start);
    if (auto* done = std::get_if<CriteriaResult>(&up)) co_return std::move(*done);
    auto& [station, assoc_ms] = std::get<StationUp>(up);
    // A copy, so the link details stay usable after the station has been torn down.
    const LinkInfo link = station.link;
    Metrics metrics{{"assoc_ms", assoc_ms}};
    // A value the link did not report is left out of the metrics, so it cannot be mistaken for a
    // measured zero.
    if (link.signal_dbm) metrics["rssi_dbm"] = *link.signal_dbm;
    if (link.tx_bitrate_mbps) metrics["tx_mbps"] = *link.tx_bitrate_mbps;
    // The teardown comes before the result is built, so duration_ms includes it while assoc_ms
    // does not.
    co_await tear_down_station(station.handle);
    const std::string rssi = link.signal_dbm ? std::to_string(*link.signal_dbm) : "?";
    // Once associated, the test passes or warns and does not fail: 4999 ms passes and 5000 ms
    // warns. The signal and bitrate do not affect the status.
    co_return make_criteria_result(id, assoc_ms < 5000 ? ResultStatus::pass : ResultStatus::warn,
                                   "associated to " + link.bssid.value_or("?") + " in " + fixed_text(assoc_ms, 0) +
                                       " ms (RSSI " + rssi + " dBm)",
                                   std::move(metrics), std::nullopt, start);
}

boost::asio::awaitable<CriteriaResult> basic_authentication(Config cfg) {
    const std::string id = "basic_authentication";
    const Instant start = std::chrono::steady_clock::now();
    // The bring-up itself is the test: reaching the next step means authentication worked, and an
    // error becomes the failed result.
    auto up = co_await bring_up_test_station(id, authentication_station, cfg, "handshake failed: ", start);
    if (auto* done = std::get_if<CriteriaResult>(&up)) co_return std::move(*done);
    auto& [station, auth_ms] = std::get<StationUp>(up);
    co_await tear_down_station(station.handle);
    // Names the mode from whether a PSK is configured; it is not read back from the link.
    const char* mode = cfg.target_psk.empty() ? "open" : "WPA-PSK";
    // There is no time threshold, so a slow handshake still passes and auth_ms shows how long it
    // took. That figure is counted from the start of the test.
    co_return make_criteria_result(id, ResultStatus::pass,
                                   "auth + 4-way handshake OK in " + fixed_text(auth_ms, 0) + " ms (" + mode + ")",
                                   {{"auth_ms", auth_ms}}, std::nullopt, start);
}

boost::asio::awaitable<CriteriaResult> basic_dhcp(Config cfg) {
    const std::string id = "basic_dhcp";
    const Instant start = std::chrono::steady_clock::now();
    auto up = co_await bring_up_test_station(id, dhcp_station, cfg, "couldn't associate to attempt DHCP: ", start);
    if (auto* done = std::get_if<CriteriaResult>(&up)) co_return std::move(*done);
    auto& [station, assoc_ms] = std::get<StationUp>(up);
    // A second clock, so the lease time leaves out the association and can be judged separately.
    const Instant dhcp_start = std::chrono::steady_clock::now();
    Result<std::string> lease = co_await run_dhclient(station.handle.iface);
    // Read before the teardown, which would otherwise be added to the lease time.
    const double dhcp_ms = elapsed_ms(dhcp_start);
    // Runs before the lease is examined, so the station is removed on success and on failure
    // alike.
    co_await tear_down_station(station.handle);
    // Filled before the lease check so that a failed result also shows how long the association
    // and the DHCP attempt took.
    Metrics metrics{{"assoc_ms", assoc_ms}, {"dhcp_ms", dhcp_ms}};
    if (!lease)
        co_return make_criteria_result(id, ResultStatus::fail, "DHCP failed after assoc: " + lease.error(),
                                       std::move(metrics), std::nullopt, start);
    // Just the lease time decides: 2999 ms passes and 3000 ms warns, however long the association
    // took.
    co_return make_criteria_result(id, dhcp_ms < 3000 ? ResultStatus::pass : ResultStatus::warn,
                                   "lease acquired: " + lease.value() + " in " + fixed_text(dhcp_ms, 0) + " ms (assoc " +
                                       fixed_text(assoc_ms, 0) + " ms)",
                                   std::move(metrics), std::nullopt, start);
}

CriteriaResult judge_link_rate(const std::string& iface, const std::string& link_stdout, Instant start) {
    Metrics metrics;
    for (std::string_view line : lines_of(link_stdout)) {
        line = trim_space(line);
        for (auto [prefix, name] : {std::pair{"rx bitrate: ", "rx_mbps"}, std::pair{"tx bitrate: ", "tx_mbps"},
                                    std::pair{"signal: ", "signal_dbm"}}) {
            if (!line.starts_with(prefix)) continue;
            const std::string_view word = first_word(line.substr(std::string_view(prefix).size()));
            if (auto v = word_as_number<double>(word)) metrics[name] = *v;
        }
    }
    const bool has_tx = metrics.contains("tx_mbps");
    const double tx = has_tx ? metrics["tx_mbps"] : 0.0;
    const double rx = metrics.contains("rx_mbps") ? metrics["rx_mbps"] : 0.0;
    return make_criteria_result("basic_link_rate", has_tx ? ResultStatus::pass : ResultStatus::warn,
                                "link on " + iface + ": tx " + fixed_text(tx, 1) + " Mbps, rx " + fixed_text(rx, 1) + " Mbps",
                                std::move(metrics), link_stdout, start);
}

boost::asio::awaitable<CriteriaResult> basic_link_rate() {
    const std::string id = "basic_link_rate";
    const Instant start = std::chrono::steady_clock::now();
    std::vector<std::string> dev_args{"dev"};
    // Both iw calls have a limit of 2 s each, so the test cannot hang on the tool.
    auto dev = co_await run_with_timeout(2s, std::string("iw"), std::move(dev_args));
    if (!dev) co_return make_criteria_result(id, ResultStatus::fail, "iw dev failed", {}, std::nullopt, start);
    const std::vector<std::string> names = read_iw_dev(dev->stdout_text).interface_names();
    std::optional<std::string> iface;
    // The first interface in iw's order is used, so on a machine with several the result describes
    // just that one, which the message names.
    if (!names.empty()) iface = names.front();
    if (!iface) co_return make_criteria_result(id, ResultStatus::fail, "no wireless iface", {}, std::nullopt, start);
    std::vector<std::string> link_args{"dev", *iface, "link"};
    auto link = co_await run_with_timeout(2s, std::string("iw"), std::move(link_args));
    if (!link)
        co_return make_criteria_result(id, ResultStatus::fail, "iw link failed: " + link.error(), {}, std::nullopt,
                                       start);
    co_return judge_link_rate(*iface, link->stdout_text, start);
}

CriteriaResult judge_ping(std::string target, const std::string& ping_stdout, Instant start) {
    const std::string id = "basic_ping_rtt";
    std::vector<double> times = parse_ping_times(ping_stdout);
    // Without this return, the average would divide by zero and the quantiles would index an empty
    // list. The ping output is kept as evidence, since it often says why nothing came back.
    if (times.empty())
        return make_criteria_result(id, ResultStatus::fail, "no replies from " + target, {}, ping_stdout, start);
    const std::size_t n = times.size();
    const double avg = std::accumulate(times.begin(), times.end(), 0.0) / double(n);
    // The sort is needed by the quantiles and by front() and back(), which serve as minimum and
    // maximum.
    std::sort(times.begin(), times.end());
    // Nearest-rank quantile, so the result is a time that was really measured. With 30 replies,
    // 0.95 gives 28.5, rounded up to rank 29, which is index 28. With one reply, every quantile is
    // that reply. The bounds keep the index inside the list.
    const auto quantile = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * double(n)));
        return times[std::min(rank == 0 ? 0 : rank - 1, n - 1)];
    };
    const double p50 = quantile(0.5), p95 = quantile(0.95);
    // 27 replies of 30 give 10% loss. Duplicate replies can push the count above 30, and the clamp
    // keeps the loss from going negative.
    const double loss_pct = std::max(0.0, (1.0 - double(n) / ping_count) * 100.0);
    Metrics metrics{{"avg_ms", avg},     {"min_ms", times.front()}, {"max_ms", times.back()},
                    {"p50_ms", p50},     {"p95_ms", p95},           {"replies", double(n)},
                    {"expected", double(ping_count)}, {"loss_pct", loss_pct}};
    // Judged by the average alone: below 5 ms passes, from 5 to below 30 warns, and 30 or more
    // fails. Loss and quantiles are reported but do not change the status.
    const ResultStatus status = avg < 5 ? ResultStatus::pass : avg < 30 ? ResultStatus::warn : ResultStatus::fail;
    std::string message = target + " \u00b7 " + std::to_string(n) + " replies (of " + std::to_string(ping_count) +
                          ", " + fixed_text(loss_pct, 1) + "% loss) \u00b7 avg " + fixed_text(avg, 2) + " \u00b7 p50 " +
                          fixed_text(p50, 2) + " \u00b7 p95 " + fixed_text(p95, 2) + " ms";
    return make_criteria_result(id, status, std::move(message), std::move(metrics), ping_stdout, start);
}

boost::asio::awaitable<CriteriaResult> basic_ping_rtt(Config cfg) {
    const std::string id = "basic_ping_rtt";
    const Instant start = std::chrono::steady_clock::now();
    // A configured receiver takes precedence, then the default target. With neither, the test is
    // not configured and ping is not started.
    std::optional<std::string> chosen = optional_text(cfg.console_agent_addr);
    if (!chosen) chosen = default_ping_target();
    if (!chosen) co_return not_configured_result(id, no_ping_target_text, start);
    const std::string target = *chosen;
    // ping reads its target as a positional argument: a leading "-" would make it options.
    if (!is_safe_ping_host(target))
        co_return make_criteria_result(id, ResultStatus::fail,
                                       "ping failed: \"" + target + "\" is not a valid host address", {},
                                       std::nullopt, start);
    // 30 pings at 0.1 s spacing take about 3 s, and the last reply is awaited for up to 2 s, so a
    // normal run ends well inside the 10 s limit below.
    std::vector<std::string> ping_args{"-c", std::to_string(ping_count), "-i", "0.1", "-W", "2", target};
    auto run = co_await run_with_timeout(10s, std::string("ping"), std::move(ping_args));
    if (!run)
        co_return make_criteria_result(id, ResultStatus::fail, "ping failed: " + run.error(), {}, std::nullopt,
                                       start);
    // ping's exit status is not consulted, so a run with lost packets is still measured. A run
    // without replies becomes a failure in judge_ping().
    co_return judge_ping(target, run->stdout_text, start);
}

CriteriaResult judge_assoc_burst(const StationBatchOutcome& outcome, Instant start) {
    Metrics metrics{{"attempted", double(outcome.attempted)},
                    {"succeeded", double(outcome.succeeded)},
                    {"failed", double(outcome.failed)}};
    std::uint64_t p50 = 0, p95 = 0;
    // With no successful association the four time metrics are left out, while the message shows 0
    // ms for both percentiles.
    if (!outcome.assoc_ms.empty()) {
        // Sorts a copy because the outcome is const and belongs to the caller.
        std::vector<std::uint64_t> s = outcome.assoc_ms;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        // Picks by index and not by nearest rank as judge_ping() does: ten times give index 5, the
        // sixth smallest.
        p50 = s[n / 2];
        // For ten times, 9.5 is rounded down to index 9, the largest. The min() keeps the index
        // within the list.
        p95 = s[std::min(static_cast<std::size_t>(std::floor(0.95 * double(n))), n - 1)];
        metrics["p50_ms"] = double(p50);
        metrics["p95_ms"] = double(p95);
        metrics["min_ms"] = double(s.front());
        metrics["max_ms"] = double(s.back());
    }
    // Zero attempts count as 0% instead of dividing by zero.
    const double success_pct =
        outcome.attempted == 0 ? 0.0 : double(outcome.succeeded) * 100.0 / double(outcome.attempted);
    metrics["success_pct"] = success_pct;
    // Passes when every attempt succeeded and there was at least one. Of 20 stations, 11 to 19
    // give a warning and 10 or fewer a failure.
    const ResultStatus status = (outcome.succeeded == outcome.attempted && outcome.attempted > 0) ? ResultStatus::pass
                                : outcome.succeeded > outcome.attempted / 2                       ? ResultStatus::warn
                                                                                                  : ResultStatus::fail;
    std::optional<std::string> evidence;
    // Joins the notes with a newline between them. Without notes the evidence stays none.
    for (const std::string& note : outcome.notes) evidence = evidence ? *evidence + "\n" + note : note;
    return make_criteria_result("capacity_assoc_burst", status,
                                std::to_string(outcome.succeeded) + "/" + std::to_string(outcome.attempted) +
                                    " STAs associated (" + fixed_text(success_pct, 0) + "% success), p50 " +
                                    std::to_string(p50) + " ms, p95 " + std::to_string(p95) + " ms",
                                std::move(metrics), std::move(evidence), start);
}

boost::asio::awaitable<CriteriaResult> capacity_assoc_burst(Config cfg) {
    const std::string id = "capacity_assoc_burst";
    const Instant start = std::chrono::steady_clock::now();
    // The same two checks, in the same order, as association_prereqs(), but with no radio lookup,
    // since the batch names its radio itself.
    if (cfg.target_ssid.empty())
        co_return not_configured_result(id, "no target SSID configured (Setup view)", start);
    if (!co_await is_root())
        co_return make_criteria_result(id, ResultStatus::skip,
                                       "not running as root \u2014 burst-association test needs sudo", {},
                                       std::nullopt, start);
    // A store of its own, so the page's stations are neither listed with nor torn down by it.
    StationStore store = new_station_store();
    StationBatchRequest req;
    req.radio_iface = "primary";
    // Fixes the size of the burst, and so the base of the percentages when all of them are
    // attempted.
    req.count = 20;
    req.ssid = cfg.target_ssid;
    req.psk = optional_text(cfg.target_psk);
    req.mac_prefix = "02:00:AA";
    // The outcome is a value of its own, so it can still be judged after the stations have been
    // destroyed on the next line.
    StationBatchOutcome outcome = co_await create_batch(store, std::move(req));
    (void)co_await stations_destroy_all(store);
    co_return judge_assoc_burst(outcome, start);
}

boost::asio::awaitable<CriteriaResult> app_http_get(Config cfg) {
    const std::string id = "app_http_get";
    const Instant start = std::chrono::steady_clock::now();
    const auto receiver = optional_text(cfg.console_agent_addr);
    // Unlike basic_ping_rtt(), there is no default target to fall back on.
    if (!receiver) co_return not_configured_result(id, "no LAN receiver configured", start);
    // Passing means that a TCP connection to port 80 was accepted. No HTTP request is sent, so the
    // answer says nothing about the server's content.
    if (co_await port_80_reachable(*receiver))
        co_return make_criteria_result(id, ResultStatus::pass,
                                       "port 80 on " + *receiver +
                                           " reachable (real GET body-size sweep is Phase 3)",
                                       {{"port_80_reachable", 1.0}}, std::nullopt, start);
    // An unreachable port is reported as not_configured and not as a failure, with no metric, so
    // look for the presence of port_80_reachable and do not expect a zero.
    co_return make_criteria_result(id, ResultStatus::not_configured,
                                   "no HTTP server on " + *receiver +
                                       ":80 \u2014 real HTTP object-size sweep is Phase 3",
                                   {}, std::nullopt, start);
}
