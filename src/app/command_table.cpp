// The page's commands in dispatch order: name, how the arguments are read, the function.
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "core/core_commands.hpp"
#include "engine/baseline.hpp"
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

namespace {
BaselineState baseline_of(AppState& s) { return BaselineState{s.baseline_results, s.config, s.runtime}; }
CriteriaState criteria_of(AppState& s) { return CriteriaState{s.criteria_results, s.config}; }
}  // namespace

CommandTable build_command_table() {
    using S = AppState&;
    using Text = std::string;
    return {
        row("app_version", no_args(), [](S) { return app_version(); }),
        row("platform_info", no_args(), [](S) { return platform_info(); }),
        row("config_get", no_args(), [](S s) { return config_get(s.config); }),
        row("config_set", args(arg_with("cfg", read_config)), [](S s, Config cfg) { return config_set(s.config, cfg); }),
        row("role_get", no_args(), [](S s) { return role_get(s.config); }),
        row("role_set", args(arg<Role>("role")), [](S s, Role role) { return role_set(s.config, role); }),
        row("role_default", no_args(), [](S) { return role_default(); }),
        row("pair_token_rotate", no_args(), [](S s) { return pair_token_rotate(s.config); }),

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
    };
}
