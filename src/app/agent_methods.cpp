#include "app/agent_methods.hpp"

#include <array>
#include <string_view>

#include "core/app_state.hpp"
#include "core/core_commands.hpp"
#include "engine/baseline.hpp"
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

using boost::asio::awaitable;

namespace {

using State = std::shared_ptr<AppState>;
using Method = awaitable<Result<Json>> (*)(State, RequestParams);

// Parameters are read by snake_case key; a missing key or another type gives the default.
std::string text_param(const RequestParams& p, const char* key) {
    if (!p.value.is_object()) return "";
    auto it = p.value.find(key);
    return it != p.value.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<std::uint32_t> channel_param(const RequestParams& p) {
    if (!p.value.is_object()) return std::nullopt;
    auto it = p.value.find("channel");
    if (it == p.value.end()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// The whole params as a record, failing with the strict reader's own text (a key repeated
// at the record's level included) as the local command's argument would.
template <class Rec>
Result<Rec> record_param(const RequestParams& p) {
    if (p.repeated_key) return error("duplicate key \"" + *p.repeated_key + "\"");
    return read_value<Rec>(p.value);
}

awaitable<Result<Json>> ping(State, RequestParams) { co_return Json("pong"); }
awaitable<Result<Json>> platform(State, RequestParams) { co_return platform_info(); }
awaitable<Result<Json>> version(State, RequestParams) { co_return Json(app_version()); }

// A Console's radio list is always read afresh.
awaitable<Result<Json>> radios(State s, RequestParams) {
    std::vector<Radio> list = co_await radios_refresh(*s);
    co_return write_value(list);
}
awaitable<Result<Json>> stations(State s, RequestParams) {
    std::vector<Station> list = co_await stations_list(*s);
    co_return write_value(list);
}
awaitable<Result<Json>> create_batch(State s, RequestParams p) {
    Result<StationBatchRequest> req = record_param<StationBatchRequest>(p);
    if (!req) co_return req.take_error();
    std::vector<Station> made = co_await stations_create_batch(*s, std::move(req).value());
    co_return write_value(made);
}
awaitable<Result<Json>> destroy_all(State s, RequestParams) {
    std::uint64_t removed = co_await stations_destroy_all(*s);
    co_return Json(removed);
}
awaitable<Result<Json>> start_traffic(State s, RequestParams p) {
    Result<TrafficConfig> cfg = record_param<TrafficConfig>(p);
    if (!cfg) co_return cfg.take_error();
    co_await traffic_start(*s, std::move(cfg).value());
    co_return Json(nullptr);
}
awaitable<Result<Json>> stop_traffic(State s, RequestParams) {
    co_await traffic_stop(*s);
    co_return Json(nullptr);
}
awaitable<Result<Json>> traffic(State s, RequestParams) {
    TrafficStatus status = co_await traffic_status(*s);
    co_return write_value(status);
}
awaitable<Result<Json>> snapshot(State s, RequestParams) {
    MeasureSnapshot snap = co_await measure_snapshot(*s);
    co_return write_value(snap);
}
awaitable<Result<Json>> start_monitor(State s, RequestParams p) {
    std::string iface = text_param(p, "iface");
    std::optional<std::uint32_t> channel = channel_param(p);
    co_await monitor_start(*s, std::move(iface), channel);
    co_return Json(nullptr);
}
awaitable<Result<Json>> stop_monitor(State s, RequestParams) {
    co_await monitor_stop(*s);
    co_return Json(nullptr);
}
awaitable<Result<Json>> catalogue(State, RequestParams) { co_return write_value(builtin_tests()); }
awaitable<Result<Json>> run_test(State s, RequestParams p) {
    Result<TestRun> run = co_await start_test_run(*s, text_param(p, "test_id"));
    if (!run) co_return run.take_error();
    co_return write_value(run.value());
}
awaitable<Result<Json>> cancel_test(State s, RequestParams) {
    co_await cancel_active_run(*s);
    co_return Json(nullptr);
}
awaitable<Result<Json>> active_test(State s, RequestParams) {
    std::optional<TestRun> run = co_await clone_active_run(*s);
    co_return write_value(run);
}
awaitable<Result<Json>> reports(State s, RequestParams) {
    std::vector<ReportSummary> list = co_await reports_list(*s);
    co_return write_value(list);
}
awaitable<Result<Json>> baseline_one(State s, RequestParams p) {
    BaselineResult result = co_await baseline_run_one(*s, text_param(p, "test_id"));
    co_return write_value(result);
}
awaitable<Result<Json>> baseline_all(State s, RequestParams) {
    std::vector<BaselineResult> list = co_await baseline_run_all(*s);
    co_return write_value(list);
}
awaitable<Result<Json>> baseline_list(State s, RequestParams) {
    std::vector<BaselineResult> list = co_await baseline_results(*s);
    co_return write_value(list);
}
awaitable<Result<Json>> criteria_one(State s, RequestParams p) {
    CriteriaResult result = co_await criteria_run_one(s, text_param(p, "test_id"));
    co_return write_value(result);
}
awaitable<Result<Json>> criteria_all(State s, RequestParams) {
    std::vector<CriteriaResult> list = co_await run_all_criteria(s);
    co_return write_value(list);
}
awaitable<Result<Json>> criteria_list(State s, RequestParams) {
    std::vector<CriteriaResult> list = co_await criteria_results(s);
    co_return write_value(list);
}

struct Row {
    std::string_view name;
    Method run;
};

constexpr std::array methods = {
    Row{"ping", ping},
    Row{"platform_info", platform},
    Row{"app_version", version},
    Row{"radios_list", radios},
    Row{"radios_refresh", radios},
    Row{"stations_list", stations},
    Row{"stations_create_batch", create_batch},
    Row{"stations_destroy_all", destroy_all},
    Row{"traffic_start", start_traffic},
    Row{"traffic_stop", stop_traffic},
    Row{"traffic_status", traffic},
    Row{"measure_snapshot", snapshot},
    Row{"monitor_start", start_monitor},
    Row{"monitor_stop", stop_monitor},
    Row{"tests_list_builtin", catalogue},
    Row{"tests_run", run_test},
    Row{"tests_cancel", cancel_test},
    Row{"tests_active", active_test},
    Row{"reports_list", reports},
    Row{"baseline_run_one", baseline_one},
    Row{"baseline_run_all", baseline_all},
    Row{"baseline_results", baseline_list},
    Row{"criteria_run_one", criteria_one},
    Row{"criteria_run_all", criteria_all},
    Row{"criteria_results", criteria_list},
};

awaitable<Result<Json>> unknown(State, RequestParams, std::string method) {
    co_return error("unknown method: " + method);
}

}  // namespace

AgentMethodCall agent_method_table(std::shared_ptr<AppState> state) {
    return [state](std::string method, RequestParams params) -> awaitable<Result<Json>> {
        for (const Row& row : methods)
            if (row.name == method) return row.run(state, std::move(params));
        return unknown(state, std::move(params), std::move(method));
    };
}
