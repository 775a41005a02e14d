// The page's commands in dispatch order: name, how the arguments are read, the function.
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/probe_context.hpp"
#include "app/role_tasks.hpp"
#include "app/core_commands.hpp"
#include "engine/baseline.hpp"
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"
#include "engine/probe.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"
#include "link/agent_server.hpp"
#include "link/console_link.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

namespace {
// The time limit of every remote command but the three whole or long runs below.
constexpr std::chrono::seconds remote_limit{20};
// The Agent runs its 24 checks one after another, and their own tool limits add up to about 100 s.
constexpr std::chrono::seconds baseline_run_all_limit{300};
// One criteria test gets more than the 20 s of remote_limit, while a single baseline check stays
// within that.
constexpr std::chrono::seconds criteria_run_one_limit{90};
// 1200 s is 20 minutes, the longest limit in the table. It covers the whole run as one call, as
// the Agent answers "criteria_run_all" with a single result.
constexpr std::chrono::seconds criteria_run_all_limit{1200};


// A call of `method` on the paired Agent within `limit`.
boost::asio::awaitable<Result<Json>> forward(AppState& s, const char* method, Json params, std::chrono::seconds limit) {
    // No coroutine is started here: the awaitable of remote_call is returned as it is, and with it
    // the Agent's answer or error, unread. The call is given the shared handle `console_link`, not
    // the AppState, so the reference `s` is used only before this function returns.
    return remote_call(s.console_link, method, std::move(params), limit);
}
// Renames the argument on its way to the Agent: the page's rows read "testId", while the Agent's
// methods look for "test_id". Sent under the page's name it would not be reported as missing,
// because the Agent's reader turns an absent text into "" and the run would start with an empty
// id.
Json test_id_params(std::string test_id) {
    Json params = Json::object();
    params["test_id"] = std::move(test_id);
    return params;
}
// remote_ping answers text: the Agent's string, or "" for any other value.
boost::asio::awaitable<Result<std::string>> forward_ping(std::shared_ptr<AppState> s) {
    // Unlike the other remote rows this is a coroutine that needs the answer after the wait, so it
    // takes a shared pointer by value, which keeps the AppState alive across co_await. A failed
    // call returns its own error; an answer that is no string still counts as success.
    Result<Json> answer = co_await forward(*s, "ping", Json::object(), remote_limit);
    if (!answer) co_return answer.take_error();
    co_return answer->is_string() ? answer->get<std::string>() : std::string();
}
}  // namespace

// Each remote row forwards to the Agent method that has its name without "remote_", so the two
// tables must change together: a name the Agent lacks comes back as "unknown method". The rows
// taking "req" or "cfg" pass that Json on unread as the whole params, because the Agent reads the
// record from the top level; a malformed record is therefore refused there and not here. The local
// rows of the same names read the typed record themselves.
CommandTable build_command_table() {
    using S = AppState&;
    using Text = std::string;
    // Makes a fresh empty object for each call, since forward takes its params by value and moves
    // them on. The rows capture this helper by copy with [=]: they are called after this function
    // has returned, when a reference to it would dangle.
    const auto none = [] { return Json::object(); };
    // Shared by the four probe rows. Their functions receive an optional, and where it is empty
    // value_or puts a default ProbeParams in its place, so a probe can be started without any
    // settings.
    const auto probe_params = [](const CommandArgs& a) { return a.optional_with("params", read_probe_params); };
    return {
        row("app_version", no_args(), [](S) { return app_version(); }),
        row("platform_info", no_args(), [](S) { return platform_info(); }),
        row("config_get", no_args(), [](S s) { return config_get(s.config); }),
        row("config_set", args(arg_with("cfg", read_config)),
            [](S s, Config cfg) {
                // The outcome is kept in `saved` because the connections must be dealt with after
                // the new config is in place, and the page is still to get the result of the
                // saving itself.
                Status saved = config_set(s.config, cfg);
                // Called after every config_set, as the whole config is replaced and the pair
                // token may be among the changes; nothing here compares the old token with the new
                // one. It must follow config_set, or it would act while the former token still
                // stood.
                pair_token_changed(s);
                return saved;
            }),
        row("role_get", no_args(), [](S s) { return role_get(s.config); }),
        row("role_set", args(arg<Role>("role")), [](S s, Role role) { return role_set(s.config, role); }),
        row("role_default", no_args(), [](S) { return role_default(); }),
        row("pair_token_rotate", no_args(),
            [](S s) {
                // The same order as in config_set above: rotate first, then tell the link, then
                // answer. The token is held in a Result, so a failed rotation reaches the page as
                // its error.
                Result<std::string> token = pair_token_rotate(s.config);
                // Takes the whole state and not the new token, so it does not depend on what
                // `token` holds and runs whether or not the rotation succeeded.
                pair_token_changed(s);
                return token;
            }),

        row("radios_list", no_args(), [](S s) { return radios_list(s.radios); }),
        row("radios_refresh", no_args(), [](S s) { return radios_refresh(s.radios); }),
        row("stations_list", no_args(), [](S s) { return stations_list(s.stations); }),
        row("stations_create_batch", args(arg<StationBatchRequest>("req")),
            [](S s, StationBatchRequest req) { return stations_create_batch(s.stations, std::move(req)); }),
        row("stations_destroy_all", no_args(), [](S s) { return stations_destroy_all(s.stations); }),
        row("traffic_start", args(arg<TrafficConfig>("cfg")),
            [](S s, TrafficConfig cfg) { return traffic_start(s.traffic, std::move(cfg)); }),
        row("traffic_stop", no_args(), [](S s) { return traffic_stop(s.traffic); }),
        row("traffic_status", no_args(), [](S s) { return traffic_status(s.traffic); }),
        row("measure_snapshot", no_args(), [](S s) { return measure_snapshot(s.traffic, s.stations.stations); }),
        row("monitor_start", args(arg<Text>("iface"), optional_arg<std::uint32_t>("channel")),
            [](S s, Text iface, std::optional<std::uint32_t> channel) {
                // `channel` is handed on as an optional, none included, so what happens without a
                // channel is decided in monitor_start, for this row and the Agent's method alike.
                return monitor_start(s.monitor, std::move(iface), channel);
            }),
        row("monitor_stop", no_args(), [](S s) { return monitor_stop(s.monitor); }),

        row("tests_list_builtin", no_args(), [](S) { return builtin_tests(); }),
        row("tests_run", args(arg<Text>("testId")),
            [](S s, Text test_id) { return start_test_run(s.active_run, std::move(test_id)); }),
        row("tests_cancel", no_args(), [](S s) { return cancel_active_run(s.active_run); }),
        row("tests_active", no_args(), [](S s) { return tests_active(s.active_run); }),
        row("reports_list", no_args(), [](S s) { return reports_list(s.reports); }),
        row("reports_get", args(arg<Text>("runId")),
            [](S s, Text run_id) { return reports_get(s.reports, std::move(run_id)); }),
        row("reports_export", args(arg<Text>("runId"), arg<Text>("format")),
            [](S s, Text run_id, Text format) { return reports_export(s.reports, std::move(run_id), std::move(format)); }),
        row("baseline_run_one", args(arg<Text>("testId")),
            [](S s, Text test_id) { return baseline_run_one(baseline_of(s), std::move(test_id)); }),
        row("baseline_run_all", no_args(), [](S s) { return baseline_run_all(baseline_of(s)); }),
        row("baseline_results", no_args(), [](S s) { return baseline_results(s.baseline_results); }),
        row("criteria_run_one", args(arg<Text>("testId")),
            [](S s, Text test_id) { return criteria_run_one(criteria_of(s), std::move(test_id)); }),
        row("criteria_run_all", no_args(), [](S s) { return run_all_criteria(criteria_of(s)); }),
        row("criteria_results", no_args(), [](S s) { return criteria_results(s.criteria_results); }),
        row("probe_basic_latency", args(probe_params),
            [](S s, std::optional<ProbeParams> p) { return run_probe(s.shared_from_this(), basic_latency_spec(p.value_or(ProbeParams{}))); }),
        row("wifi8_rel_p95_latency_run", args(probe_params),
            [](S s, std::optional<ProbeParams> p) { return run_probe(s.shared_from_this(), p95_latency_spec(p.value_or(ProbeParams{}))); }),
        row("wifi8_rel_stress_endurance_run", args(probe_params),
            [](S s, std::optional<ProbeParams> p) {
                // The probe gets an owning pointer from shared_from_this, so the state can outlive
                // this call while the probe runs. That needs an AppState already owned by a
                // shared_ptr; for one on the stack shared_from_this throws std::bad_weak_ptr. The
                // four probe rows differ only in the function that turns the params into a spec.
                return run_probe(s.shared_from_this(), stress_endurance_spec(p.value_or(ProbeParams{})));
            }),
        row("wifi8_rel_p999_latency_run", args(probe_params),
            [](S s, std::optional<ProbeParams> p) { return run_probe(s.shared_from_this(), p999_latency_spec(p.value_or(ProbeParams{}))); }),

        row("agent_status", no_args(), [](S s) { return agent_status(s.agent_status); }),
        row("agent_lan_ips", no_args(), [](S) { return agent_lan_ips(); }),
        row("console_connect", no_args(), [](S s) { return console_connect(console_context(s)); }),
        row("console_disconnect", no_args(), [](S s) { return console_disconnect(console_context(s)); }),
        row("console_status", no_args(), [](S s) { return console_status(s.console_link, s.console_status); }),

        row("remote_ping", no_args(), [](S s) { return forward_ping(s.shared_from_this()); }),
        row("remote_platform_info", no_args(), [=](S s) { return forward(s, "platform_info", none(), remote_limit); }),
        row("remote_radios_list", no_args(), [=](S s) { return forward(s, "radios_list", none(), remote_limit); }),
        row("remote_radios_refresh", no_args(), [=](S s) { return forward(s, "radios_refresh", none(), remote_limit); }),
        row("remote_stations_list", no_args(), [=](S s) { return forward(s, "stations_list", none(), remote_limit); }),
        row("remote_stations_create_batch", args(arg<Json>("req")),
            [](S s, Json req) { return forward(s, "stations_create_batch", std::move(req), remote_limit); }),
        row("remote_stations_destroy_all", no_args(),
            [=](S s) { return forward(s, "stations_destroy_all", none(), remote_limit); }),
        row("remote_traffic_start", args(arg<Json>("cfg")),
            [](S s, Json cfg) { return forward(s, "traffic_start", std::move(cfg), remote_limit); }),
        row("remote_traffic_stop", no_args(), [=](S s) { return forward(s, "traffic_stop", none(), remote_limit); }),
        row("remote_traffic_status", no_args(), [=](S s) { return forward(s, "traffic_status", none(), remote_limit); }),
        row("remote_measure_snapshot", no_args(),
            [=](S s) { return forward(s, "measure_snapshot", none(), remote_limit); }),
        row("remote_tests_list_builtin", no_args(),
            [=](S s) { return forward(s, "tests_list_builtin", none(), remote_limit); }),
        row("remote_tests_run", args(arg<Text>("testId")),
            [](S s, Text id) { return forward(s, "tests_run", test_id_params(std::move(id)), remote_limit); }),
        row("remote_tests_cancel", no_args(), [=](S s) { return forward(s, "tests_cancel", none(), remote_limit); }),
        row("remote_tests_active", no_args(), [=](S s) { return forward(s, "tests_active", none(), remote_limit); }),
        row("remote_reports_list", no_args(), [=](S s) { return forward(s, "reports_list", none(), remote_limit); }),
        row("remote_baseline_run_one", args(arg<Text>("testId")),
            [](S s, Text id) { return forward(s, "baseline_run_one", test_id_params(std::move(id)), remote_limit); }),
        row("remote_baseline_run_all", no_args(),
            [=](S s) { return forward(s, "baseline_run_all", none(), baseline_run_all_limit); }),
        row("remote_baseline_results", no_args(),
            [=](S s) { return forward(s, "baseline_results", none(), remote_limit); }),
        row("remote_criteria_run_one", args(arg<Text>("testId")),
            [](S s, Text id) { return forward(s, "criteria_run_one", test_id_params(std::move(id)), criteria_run_one_limit); }),
        row("remote_criteria_run_all", no_args(),
            [=](S s) { return forward(s, "criteria_run_all", none(), criteria_run_all_limit); }),
        row("remote_criteria_results", no_args(),
            [=](S s) { return forward(s, "criteria_results", none(), remote_limit); }),
    };
}
