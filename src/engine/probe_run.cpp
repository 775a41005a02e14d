// The probe commands' common run: the Agent's echo target from the configuration, the
// remote load alongside the measurement, and the stored result.
#include <exception>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/echo_port.hpp"
#include "core/json_reader.hpp"
#include "core/lookup.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "engine/criteria.hpp"
#include "engine/probe.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {
// Bounds only the name lookup in probe_echo_target; address literals and an address given by
// linked_address don't use it.
constexpr auto lookup_limit = std::chrono::milliseconds(5s);
// The limit handed to each remote call, so it covers one load cycle and not the whole sustained
// load.
constexpr auto load_call_limit = std::chrono::seconds(120);
// A sustained load starts no new cycle once this much time or less remains. A sustained run of 5 s
// or shorter therefore makes no call at all and ends as done with 0 cycles and status "unknown",
// which load_status_code turns into 5.
constexpr auto sustained_margin = 5s;
constexpr auto between_cycles = 500ms;
constexpr std::size_t load_error_chars = 48;
constexpr const char* bad_syntax = "invalid socket address syntax";

std::string bounded_key_error(const char* key, std::uint64_t value, std::uint64_t limit) {
    return "key \"" + std::string(key) + "\": " + std::to_string(value) + " is above the limit of " +
           std::to_string(limit);
}

CriteriaResult probe_result(const std::string& test_id, ResultStatus status, std::string message, Metrics metrics,
                            std::optional<std::string> evidence, Instant t0) {
    // Built directly: a probe's evidence is JSON that the page parses, so it is never cut.
    CriteriaResult r;
    r.test_id = test_id;
    r.status = status;
    r.message = std::move(message);
    r.metrics = std::move(metrics);
    r.evidence = std::move(evidence);
    // Counts from t0 to this call, so it includes the target lookup, the receive tail and any wait
    // for the load, not just the sending time. The max keeps a negative difference from wrapping
    // in the unsigned field.
    r.duration_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
    // The moment the result is built, which for a completed probe lies after the measurement and
    // not at its start.
    r.ran_at = unix_now();
    return r;
}

// Turns the summary into plain numbers: microseconds become milliseconds (1500 gives 1.5) and the
// loss ratio a percentage (0.25 gives 25). rate_pps is the rate asked for, not the one reached,
// and the load's outcome goes in as a number because each metric is a double.
Metrics summary_metrics(const ProbeSummary& s, std::uint32_t rate_pps, const LoadOutcome& load) {
    const auto ms = [](std::uint64_t us) { return static_cast<double>(us) / 1000; };
    return {{"p50_ms", ms(s.p50_us)},
            {"p95_ms", ms(s.p95_us)},
            {"p99_ms", ms(s.p99_us)},
            {"p99_9_ms", ms(s.p99_9_us)},
            {"mean_ms", ms(s.mean_us)},
            {"min_ms", ms(s.min_us)},
            {"max_ms", ms(s.max_us)},
            {"loss_pct", s.loss_ratio * 100},
            {"sent", static_cast<double>(s.sent)},
            {"received", static_cast<double>(s.received)},
            {"count", static_cast<double>(s.count)},
            {"rate_pps", static_cast<double>(rate_pps)},
            {"load_status_code", load_status_code(load)}};
}

using LoadChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, LoadOutcome)>;

// The load task, started now; its outcome arrives on the channel whenever it ends, also
// when nobody waits for it any more.
std::shared_ptr<LoadChannel> start_load(Runtime& runtime, const ProbeSpec& spec, Clock::time_point load_end,
                                        RemoteCall remote_call) {
    // Room for one outcome lets the handler below leave its result even when nobody is receiving
    // yet. With no buffer, try_send would fail whenever the load ended before wait_for_load began,
    // and the outcome would be lost.
    auto channel = std::make_shared<LoadChannel>(runtime.executor(), 1);
    auto task = drive_remote_load(spec.load_profile, spec.load == LoadMode::sustained, load_end,
                                  std::move(remote_call));
    // The handler holds its own reference to the channel, so run_latency_probe can return on an
    // engine error or a timeout while the load is still running.
    asio::co_spawn(runtime.executor(), std::move(task), [channel](std::exception_ptr e, LoadOutcome outcome) {
        if (e) {
            // A task that threw has no outcome of its own, so one is made here. This text remains
            // only when the exception doesn't derive from std::exception; otherwise the rethrow
            // below replaces it.
            outcome = LoadOutcome{LoadOutcome::Kind::error, "", 0, "join: unknown error"};
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                outcome.error = std::string("join: ") + ex.what();
            } catch (...) {
            }
        }
        channel->try_send(boost::system::error_code{}, std::move(outcome));
    });
    return channel;
}

// Races the outcome against a timer. Both waits complete with a tuple instead of throwing, so the
// first to finish decides and the other is cancelled. A timeout ends only the waiting: the load
// task itself goes on.
asio::awaitable<LoadOutcome> wait_for_load(LoadChannel& channel, std::chrono::milliseconds wait) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, wait);
    auto arrival = channel.async_receive(asio::as_tuple(asio::use_awaitable));
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = std::move(arrival) || std::move(expiry);
    auto which = co_await std::move(first);
    // Index 0 is the channel, the left operand of the race. An expired timer and a channel error
    // both fall through to the timeout outcome.
    if (which.index() == 0) {
        auto [ec, outcome] = std::get<0>(std::move(which));
        if (!ec) co_return outcome;
    }
    co_return LoadOutcome{LoadOutcome::Kind::timeout, "", 0, ""};
}

asio::awaitable<CriteriaResult> store_and_return(CriteriaStore store, CriteriaResult result) {
    // The result is passed without a move because it is still needed for the return below.
    co_await store_criteria_result(std::move(store), result);
    co_return result;
}

}  // namespace

// Checks upper limits only. A zero passes here, and run_latency_probe later raises it to 1
// datagram per second or 100 ms.
Result<ProbeParams> read_probe_params(const Json& value) {
    auto params = read_record<ProbeParams>(value);
    if (!params) return params;
    if (params->rate_pps && *params->rate_pps > probe_max_rate_pps)
        return error(bounded_key_error("rate_pps", *params->rate_pps, probe_max_rate_pps));
    if (params->duration_ms && *params->duration_ms > probe_max_duration_ms)
        return error(bounded_key_error("duration_ms", *params->duration_ms, probe_max_duration_ms));
    return params;
}

namespace {
ProbeSpec make_spec(const char* test_id, const char* label, LoadMode load, std::optional<std::chrono::milliseconds> bucket,
                    ProbeMetric metric, ProbeLimits limits, std::chrono::milliseconds default_duration,
                    ProbeParams params) {
    // Fields not set below, default_rate among them, keep the values ProbeSpec gives them.
    ProbeSpec spec;
    spec.test_id = test_id;
    spec.label = label;
    spec.load = load;
    spec.bucket = bucket;
    spec.metric = metric;
    spec.limits = limits;
    spec.default_duration = default_duration;
    spec.params = params;
    return spec;
}
}  // namespace

ProbeSpec basic_latency_spec(ProbeParams params) {
    return make_spec("basic_probe_latency", "wire smoke", LoadMode::none, std::nullopt, ProbeMetric::p95,
                     {20, 50, 1, 5}, 5s, params);
}

ProbeSpec p95_latency_spec(ProbeParams params) {
    // A single load makes one remote call, however long the probe lasts.
    return make_spec("wifi8_rel_p95_latency", "UHR under load (p95 target \u2264 5 ms)", LoadMode::single,
                     std::nullopt, ProbeMetric::p95, {5, 10, 0.1, 1}, 30s, params);
}

ProbeSpec p999_latency_spec(ProbeParams params) {
    return make_spec("wifi8_rel_p999_latency", "UHR tail (30 min under sustained load, p99.9 target \u2264 10 ms)",
                     LoadMode::sustained, std::nullopt, ProbeMetric::p99_9, {10, 20, 0.1, 1}, 30min, params);
}

ProbeSpec stress_endurance_spec(ProbeParams params) {
    // The bucket width is fixed while the duration can be overridden. The default 30 minutes give
    // six buckets; 7 minutes give two, the second covering only the last 2 minutes; anything up to
    // 5 minutes gives one.
    return make_spec("wifi8_rel_stress_endurance", "UHR endurance (30 min under sustained load, p95 target \u2264 5 ms)",
                     LoadMode::sustained, std::chrono::milliseconds(5min), ProbeMetric::p95, {5, 10, 0.1, 1}, 30min,
                     params);
}

std::string load_label(const LoadOutcome& outcome) {
    switch (outcome.kind) {
        case LoadOutcome::Kind::none:
            return "unloaded";
        case LoadOutcome::Kind::done:
            // The count appears only from two cycles on: one passing cycle reads "load[pass]",
            // three read "load[3× pass]". The status shown is that of the last cycle.
            if (outcome.cycles < 2) return "load[" + outcome.status + "]";
            return "load[" + std::to_string(outcome.cycles) + "\u00d7 " + outcome.status + "]";
        case LoadOutcome::Kind::timeout:
            return "load[timeout]";
        case LoadOutcome::Kind::error:
            break;
    }
    return "load[error: " + std::string(utf8_prefix(lossy_utf8(outcome.error), load_error_chars)) + "]";
}

// Codes for the metrics: 0 no load, 1 pass, 2 warn, 3 skipped or not configured, 4 fail. Timeouts,
// errors and unrecognised statuses all give 5.
double load_status_code(const LoadOutcome& outcome) {
    if (outcome.kind == LoadOutcome::Kind::none) return 0;
    if (outcome.kind != LoadOutcome::Kind::done) return 5;
    const std::string& s = outcome.status;
    if (s == "pass") return 1;
    if (s == "warn") return 2;
    if (s == "skip" || s == "not_configured") return 3;
    if (s == "fail") return 4;
    return 5;
}

// Runs one cycle, or repeats cycles until the end nears or a status stops them. The profile and
// the call are taken by value because this coroutine can outlive the caller whose spec they came
// from.
asio::awaitable<LoadOutcome> drive_remote_load(std::string load_profile, bool sustained, Clock::time_point load_end,
                                               RemoteCall remote_call) {
    LoadOutcome out{LoadOutcome::Kind::done, "unknown", 0, ""};
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    for (;;) {
        // Tested only before a call, so a cycle begun just ahead of the margin can run past
        // load_end, up to its own call limit. The wait after the measurement is there to catch
        // such a late outcome.
        if (sustained && Clock::now() + sustained_margin >= load_end) co_return out;
        Json params = Json::object();
        params["test_id"] = load_profile;
        Result<Json> reply = co_await remote_call("criteria_run_one", std::move(params), load_call_limit);
        if (!reply) {
            // Keeps the status and count of the cycles that completed, while the text names the
            // one that failed: if the third call fails, cycles is 2 and the error starts with
            // "cycle 3: ".
            co_return LoadOutcome{LoadOutcome::Kind::error, out.status, out.cycles,
                                  "cycle " + std::to_string(out.cycles + 1) + ": " + reply.error()};
        }
        ++out.cycles;
        const Json& value = reply.value();
        // A reply without a string status still counts as a cycle. Its "unknown" does not end a
        // sustained load.
        out.status = value.is_object() && value.contains("status") && value["status"].is_string()
                         ? value["status"].get<std::string>()
                         : "unknown";
        // These three statuses end a sustained load early; after "pass", "warn" or any other
        // status it goes on to the next cycle.
        if (!sustained || out.status == "skip" || out.status == "not_configured" || out.status == "fail")
            co_return out;
        pause.expires_after(between_cycles);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<Result<udp::endpoint>> probe_echo_target(const ProbeContext& context, std::string address,
                                                         std::uint16_t echo_port) {
    boost::system::error_code ec;
    // An IPv6 literal needs its brackets: "[::1]". Anything else with a colon is no address.
    if (address.starts_with('[') || address.find(':') != std::string::npos) {
        // The size test rejects "[]", and an unbracketed "::1" fails on its first character.
        // "[::1]" passes and is parsed without its brackets.
        if (address.size() < 3 || !address.starts_with('[') || !address.ends_with(']')) co_return error(bad_syntax);
        const auto v6 = asio::ip::make_address_v6(address.substr(1, address.size() - 2), ec);
        if (ec) co_return error(bad_syntax);
        co_return udp::endpoint(v6, echo_port);
    }
    // Failing to parse as IPv4 is no error here: the text is then treated as a host name.
    const auto v4 = asio::ip::make_address_v4(address, ec);
    if (!ec) co_return udp::endpoint(v4, echo_port);

    // A name: where the link went, when it went there for this name; else a lookup.
    if (context.linked_address) {
        std::optional<asio::ip::address> reached = co_await context.linked_address(address);
        if (reached) co_return udp::endpoint(*reached, echo_port);
    }
    auto found = co_await lookup_host(context.runtime, address, lookup_limit);
    if (!found) co_return found.take_error();
    const std::vector<asio::ip::address>& all = found.value();
    // IPv4 wins whatever the order of the lookup's answer: an IPv6 address listed first is used
    // only when no IPv4 address is found.
    for (const auto& a : all)
        if (a.is_v4()) co_return udp::endpoint(a, echo_port);
    for (const auto& a : all)
        if (a.is_v6()) co_return udp::endpoint(a, echo_port);
    co_return error("no address found for " + address);
}

// Resolves the target, starts the load, measures, waits for the load, then judges and stores. Each
// return goes through finish, so failures and the unconfigured case are stored too. The context is
// held by reference and must outlive the coroutine.
asio::awaitable<CriteriaResult> run_latency_probe(const ProbeContext& context, ProbeSpec spec) {
    // One copy serves the whole run, so a configuration change during a long probe cannot mix two
    // targets.
    const Config cfg = context.config.copy();
    const Instant t0 = Clock::now();
    const std::string address(trim_space(cfg.console_agent_addr));
    const std::uint16_t port = cfg.console_agent_port;

    const auto finish = [&context](CriteriaResult result) { return store_and_return(context.results, std::move(result)); };

    if (port == 0 || address.empty()) {
        auto result = probe_result(spec.test_id, ResultStatus::not_configured, probe_not_configured_text, {},
                                   std::nullopt, t0);
        co_return co_await finish(std::move(result));
    }
    const std::uint16_t echo_port = echo_port_for(port);
    Result<udp::endpoint> target = co_await probe_echo_target(context, address, echo_port);
    if (!target) {
        auto result = probe_result(spec.test_id, ResultStatus::fail,
                                   "bad echo target " + address + ":" + std::to_string(echo_port) + " \u2014 " +
                                       target.error(),
                                   {}, std::nullopt, t0);
        co_return co_await finish(std::move(result));
    }

    // The engine refuses a rate of zero, so zero is raised to one here.
    const std::uint32_t rate = std::max<std::uint32_t>(1, spec.params.rate_pps.value_or(spec.default_rate));
    // A shorter request is lengthened to 100 ms, so a duration_ms of 0 measures for 100 ms.
    const auto duration = std::max(std::chrono::milliseconds(100),
                                   spec.params.duration_ms
                                       ? std::chrono::milliseconds(static_cast<std::int64_t>(*spec.params.duration_ms))
                                       : spec.default_duration);
    // The engine refuses a bucket of zero length, which it would otherwise divide by.
    const std::optional<std::chrono::milliseconds> bucket =
        spec.bucket ? std::optional(std::max(std::chrono::milliseconds(1), *spec.bucket)) : std::nullopt;

    std::shared_ptr<LoadChannel> load;
    // Started before the measurement so that the two overlap. Its end is reckoned from now,
    // slightly before the engine takes its own start time once the socket is open.
    if (spec.load != LoadMode::none) load = start_load(context.runtime, spec, Clock::now() + duration, context.remote_call);

    std::optional<ProbeSummary> whole;
    std::optional<BucketedSummary> bucketed;
    std::string engine_error;
    // Exactly one of whole, bucketed and engine_error is filled by this choice; the dereference of
    // whole further down relies on it.
    if (bucket) {
        auto r = co_await probe_measure_bucketed(target.value(), rate, duration, *bucket);
        if (r)
            bucketed = std::move(r).value();
        else
            engine_error = "bucketed probe failed: " + r.error();
    } else {
        auto r = co_await probe_measure(target.value(), rate, duration);
        if (r)
            whole = std::move(r).value();
        else
            engine_error = "probe failed: " + r.error();
    }
    if (!engine_error.empty()) {
        // A load still running finishes by itself, unobserved.
        auto result = probe_result(spec.test_id, ResultStatus::fail, engine_error, {}, std::nullopt, t0);
        co_return co_await finish(std::move(result));
    }

    LoadOutcome outcome;
    if (load) {
        // This wait begins only after the measurement and its receive tail, so it adds to the
        // probe's total time. A load that has already ended is taken from the channel without
        // waiting for the limit.
        const auto wait = spec.load == LoadMode::sustained ? context.load_waits.sustained : context.load_waits.single;
        outcome = co_await wait_for_load(*load, wait);
    }

    const ProbeSummary& summary = bucketed ? bucketed->overall : *whole;
    Metrics metrics = summary_metrics(summary, rate, outcome);
    std::optional<std::string> evidence;
    ProbeDrift drift;
    if (bucketed) {
        // Only a bucketed run can drift; otherwise the default-made drift goes into the verdict
        // and the message.
        drift = bucket_drift(*bucketed);
        // A drift value whose key matches a summary metric replaces it.
        for (const auto& [key, value] : drift.values) metrics[key] = value;
        evidence = json_text(write_value(*bucketed));
    }
    // The percentile to judge, still in microseconds; the verdict gets it in milliseconds, so 7300
    // is passed as 7.3.
    const double metric_us = static_cast<double>(spec.metric == ProbeMetric::p95 ? summary.p95_us : summary.p99_9_us);
    // The load's outcome is not an input: a load that failed or timed out shows in the message and
    // in load_status_code but does not change the status.
    const ResultStatus status = probe_verdict(summary.received, summary.count, metric_us / 1000,
                                              summary.loss_ratio * 100, spec.limits, drift.drifted());
    std::string message = probe_message(address, echo_port, spec.label, load_label(outcome), summary, drift.note);
    auto result = probe_result(spec.test_id, status, std::move(message), std::move(metrics), std::move(evidence), t0);
    co_return co_await finish(std::move(result));
}
