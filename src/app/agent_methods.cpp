// The request methods an Agent serves to its Consoles, in one table: name, how the
// parameters are read, and the function of the local command of that name it calls on the
// Agent's own state.
#include "app/agent_methods.hpp"

#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/core_commands.hpp"
#include "engine/baseline.hpp"
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

namespace {

// A text parameter: missing, or of another type, gives "".
auto text_param(const char* key) {
    // The reader keeps only the pointer `key`, so it must point to text that outlives the table;
    // the callers below pass string literals.
    return [key](const RequestParams& p) -> Result<std::string> {
        // Params that are no object at all, such as null or an array, count as having no keys. The
        // method still runs, with "", and cannot tell this from an empty text that was sent.
        if (!p.value.is_object()) return std::string();
        auto it = p.value.find(key);
        return it != p.value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
}

// An optional unsigned 32-bit parameter: missing, or not such a number, gives none.
auto u32_param(const char* key) {
    // The result is never an error: whatever does not fit becomes none, so a wrong channel does
    // not stop the call.
    return [key](const RequestParams& p) -> Result<std::optional<std::uint32_t>> {
        if (!p.value.is_object()) return std::optional<std::uint32_t>();
        auto it = p.value.find(key);
        if (it == p.value.end()) return std::optional<std::uint32_t>();
        // The range is tested on the 64-bit value before the cast, which would otherwise wrap:
        // 4294967295 is taken, while 4294967297 gives none instead of 1. A negative number or one
        // with a fraction, such as -1 or 6.0, is not an unsigned number and gives none too.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xffffffffu)
            return std::optional<std::uint32_t>(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
        return std::optional<std::uint32_t>();
    };
}

// The whole params as a record, failing with the strict reader's own text (a key repeated
// at the record's level included) as the local command's argument would.
template <class Rec>
auto record_params() {
    // No key is named here because the params themselves are the record, where the local command
    // finds it under a key such as "req" or "cfg".
    return [](const RequestParams& p) -> Result<Rec> {
        // This comes before read_value because the parsed object holds one value for a key and can
        // no longer show that it came twice.
        if (p.repeated_key) return error("duplicate key " + quoted_for_message(*p.repeated_key));
        return read_value<Rec>(p.value);
    };
}


// `name` is a view that owns nothing; the table fills it from string literals, which last as long
// as the program.
struct Method {
    std::string_view name;
    MethodBody<RequestParams> body;
};

// `readers` stand in the order of the parameters `fn` takes after the state; no_args() goes with a
// function of the state alone.
template <class Readers, class F>
Method method(std::string_view name, Readers readers, F fn) {
    return Method{name, method_body<RequestParams>(readers, fn)};
}

// Each call builds a new table, and building it runs none of the methods.
std::vector<Method> method_table() {
    using S = AppState&;
    using Text = std::string;
    return {
        method("ping", no_args(), [](S) { return std::string("pong"); }),
        method("platform_info", no_args(), [](S) { return platform_info(); }),
        method("app_version", no_args(), [](S) { return app_version(); }),
        // A Console's radio list is always read afresh.
        method("radios_list", no_args(), [](S s) { return radios_refresh(s.radios); }),
        method("radios_refresh", no_args(), [](S s) { return radios_refresh(s.radios); }),
        method("stations_list", no_args(), [](S s) { return stations_list(s.stations); }),
        method("stations_create_batch", args(record_params<StationBatchRequest>()),
               [](S s, StationBatchRequest req) { return stations_create_batch(s.stations, std::move(req)); }),
        method("stations_destroy_all", no_args(), [](S s) { return stations_destroy_all(s.stations); }),
        method("traffic_start", args(record_params<TrafficConfig>()),
               [](S s, TrafficConfig cfg) { return traffic_start(s.traffic, std::move(cfg)); }),
        method("traffic_stop", no_args(), [](S s) { return traffic_stop(s.traffic); }),
        method("traffic_status", no_args(), [](S s) { return traffic_status(s.traffic); }),
        method("measure_snapshot", no_args(), [](S s) { return measure_snapshot(s.traffic, s.stations.stations); }),
        method("monitor_start", args(text_param("iface"), u32_param("channel")),
               [](S s, Text iface, std::optional<std::uint32_t> channel) {
                   return monitor_start(s.monitor, std::move(iface), channel);
               }),
        method("monitor_stop", no_args(), [](S s) { return monitor_stop(s.monitor); }),
        method("tests_list_builtin", no_args(), [](S) { return builtin_tests(); }),
        method("tests_run", args(text_param("test_id")),
               [](S s, Text test_id) { return start_test_run(s.active_run, std::move(test_id)); }),
        method("tests_cancel", no_args(), [](S s) { return cancel_active_run(s.active_run); }),
        method("tests_active", no_args(), [](S s) { return tests_active(s.active_run); }),
        method("reports_list", no_args(), [](S s) { return reports_list(s.reports); }),
        method("baseline_run_one", args(text_param("test_id")),
               [](S s, Text test_id) { return baseline_run_one(baseline_of(s), std::move(test_id)); }),
        method("baseline_run_all", no_args(), [](S s) { return baseline_run_all(baseline_of(s)); }),
        method("baseline_results", no_args(), [](S s) { return baseline_results(s.baseline_results); }),
        method("criteria_run_one", args(text_param("test_id")),
               [](S s, Text test_id) { return criteria_run_one(criteria_of(s), std::move(test_id)); }),
        method("criteria_run_all", no_args(), [](S s) { return run_all_criteria(criteria_of(s)); }),
        method("criteria_results", no_args(), [](S s) { return criteria_results(s.criteria_results); }),
    };
}

// `method` is taken by value so that the coroutine's frame owns the text: the body runs only once
// awaited, when a reference to the caller's string could be dangling.
boost::asio::awaitable<Result<Json>> unknown_method(std::string method) {
    co_return error("unknown method: " + method);
}

}  // namespace

// The returned function holds `state`, so the AppState lives at least as long as that function or
// a copy of it.
AgentMethodCall agent_method_table(std::shared_ptr<AppState> state) {
    // Built once and held by a shared pointer, so copies of the returned function share one table,
    // which is const and not changed by calls.
    auto table = std::make_shared<const std::vector<Method>>(method_table());
    // This lambda is no coroutine: it picks a body and hands back that body's awaitable, so both
    // ways out must return the same awaitable type.
    return [state, table](std::string method, RequestParams params) -> boost::asio::awaitable<Result<Json>> {
        // The first exact match wins, so a second entry of the same name would never be reached.
        for (const Method& m : *table)
            if (m.name == method) return m.body(state, std::move(params));
        return unknown_method(std::move(method));
    };
}

std::vector<std::string> agent_method_names() {
    std::vector<std::string> names;
    // The text is copied out of the view, and the temporary table lives until the loop ends.
    for (const Method& m : method_table()) names.emplace_back(m.name);
    return names;
}
