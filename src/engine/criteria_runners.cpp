#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"
#include "core/tool_json.hpp"
#include "engine/baseline_runners.hpp"
#include "engine/criteria.hpp"
#include "rig/child_process.hpp"
#include "rig/radios.hpp"
#include "rig/run_tool.hpp"


namespace {
// A ping time token: trailing "ms" removed, the rest a finite decimal number.
std::optional<double> read_ping_time(std::string_view token) {
    while (token.ends_with("ms")) token.remove_suffix(2);
    // A non-finite time ("nan") would break the sort of the quantiles: such a line is dropped.
    return word_as_number<double>(token, {.finite = true});
}

// The part of `line` after the first `marker`, up to a second one.
std::string_view after_marker(std::string_view line, std::string_view marker) {
    // The marker must occur in the line, which parse_ping_times() checks first; otherwise find()
    // returns npos and the addition wraps round. With the marker "time=", the text "time=1 time=2"
    // gives "1 ".
    auto rest = line.substr(line.find(marker) + marker.size());
    return rest.substr(0, rest.find(marker));
}
}  // namespace

boost::asio::awaitable<Result<ToolOutput>> run_with_timeout(std::chrono::seconds limit, std::string program,
                                                            std::vector<std::string> args) {
    // Start and timeout errors travel on unchanged. On success the exit status is dropped, so
    // callers must judge the run by its text.
    Result<ChildOutcome> finished = co_await run_to_exit(limit, std::move(program), std::move(args));
    Result<ToolOutput> output = error("");
    if (finished)
        output = ToolOutput{lossy_utf8(finished->out), lossy_utf8(finished->err)};
    else
        output = finished.take_error();
    co_return output;
}

Result<Json> iperf3_report_from_output(const ToolOutput& output) {
    // stdout is chosen when its first non-blank character is a brace, otherwise stderr. Both
    // branches are existing strings, so the reference binds without a copy.
    const std::string& chosen =
        trim_space(output.stdout_text).starts_with('{') ? output.stdout_text : output.stderr_text;
    if (trim_space(chosen).empty()) return error("iperf3 produced no output");
    auto parsed = parse_tool_json(chosen);
    if (!parsed) {
        // Quotes just the start of the first line, so a long report does not swell the message.
        return error("iperf3 JSON parse: " + parsed.error() + " \u2014 output: " +
                     std::string(utf8_prefix(first_line(chosen), 80)));
    }
    // iperf3 exits 0 with {"error": "..."} when it could not reach or use the server: that
    // report carries no measurement, so it must not read as a clean run of zeros.
    const Json& report = parsed.value();
    // The object check comes first because the report may be valid JSON of another kind, such as
    // an array.
    if (report.is_object() && report.contains("error")) {
        const Json& e = report["error"];
        return error(e.is_string() ? e.get<std::string>() : json_text(e));
    }
    return parsed;
}

boost::asio::awaitable<Result<Json>> run_iperf3(std::chrono::seconds limit, std::string host, std::uint16_t port,
                                                std::vector<std::string> extra_args) {
    // The fixed arguments come first and the caller's are appended, so the extras can add options
    // without replacing the host, the port or the JSON switch.
    std::vector<std::string> args{"-c", std::move(host), "-p", std::to_string(port), "-J"};
    args.insert(args.end(), std::make_move_iterator(extra_args.begin()), std::make_move_iterator(extra_args.end()));
    // A server still busy with the previous client (a run straight after another) is asked
    // again after each wait in turn; its last answer is the run's.
    Result<Json> report = error("");
    for (std::size_t attempt = 0;; ++attempt) {
        // args is passed as a copy because a retry needs it again. The limit applies to each
        // attempt, so the whole call can take longer than one limit.
        auto output = co_await run_with_timeout(limit, "iperf3", args);
        report = output ? iperf3_report_from_output(output.value()) : output.take_error();
        // Ends on success, on an error other than busy, or once the waits are used up. With three
        // waits there would be at most four runs. The last test also keeps the index below within
        // the array.
        if (report || report.error() != iperf3_busy_error || attempt == std::size(iperf3_busy_waits)) break;
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, iperf3_busy_waits[attempt]);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
    co_return report;
}

std::optional<double> iperf3_number(const Json& report, MetricPath path) {
    const Json* at = &report;
    // All three levels must exist and each parent must be an object; a list along the way gives
    // none. Integers count as numbers too and are returned as double.
    for (const char* key : {path.a, path.b, path.c}) {
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(key);
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    if (!at->is_number()) return std::nullopt;
    return at->get<double>();
}

std::optional<std::string> optional_text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

boost::asio::awaitable<std::variant<AssociationTarget, CriteriaResult>> association_prereqs(std::string test_id,
                                                                                           const Config& cfg) {
    const Instant start = std::chrono::steady_clock::now();
    // The cheap check comes first, so without an SSID neither the root check nor iw is run.
    if (cfg.target_ssid.empty())
        co_return not_configured_result(std::move(test_id), "no target SSID configured (Setup view)", start);
    if (!co_await is_root())
        co_return make_criteria_result(std::move(test_id), ResultStatus::skip,
                                       "not running as root \u2014 real STA association needs sudo", {}, std::nullopt,
                                       start);
    std::vector<std::string> iw_args{"dev"};
    auto iw = co_await run_with_timeout(std::chrono::seconds(2), std::string("iw"), std::move(iw_args));
    // If iw cannot be started or times out, the usual name of the first radio is tried, and a
    // wrong guess shows up later as a failed bring-up.
    std::string phy = iw ? read_iw_dev(iw->stdout_text).first_phy() : "phy0";
    co_return AssociationTarget{std::move(phy), cfg.target_ssid};
}

std::vector<double> parse_ping_times(std::string_view ping_output) {
    std::vector<double> out;
    for (std::string_view line : lines_of(ping_output)) {
        if (line.find("time=") != std::string_view::npos) {
            // The unit may be a separate word or attached: "time=0.5 ms" and "time=0.5ms" both
            // give 0.5.
            if (auto v = read_ping_time(first_word(after_marker(line, "time=")))) out.push_back(*v);
        } else if (line.find("time<") != std::string_view::npos) {
            // "time<1ms" states an upper bound, so half of it is taken as the estimate: 0.5 ms.
            // Dropping the line instead would count a reply as lost.
            if (auto v = read_ping_time(first_word(after_marker(line, "time<")))) out.push_back(*v / 2);
        }
    }
    return out;
}
