#pragma once
// The one shared application state. Every member but `config` is its own shared handle
// to a value under its own lock, so a task may keep one member alive and lock it without
// touching the others. `config` sits under a plain mutex: nothing awaits while holding it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "engine/reports.hpp"
#include "engine/results.hpp"
#include "engine/test_runs.hpp"
#include "link/link_status.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

class Runtime;

struct AppState {
    Shared<std::vector<Radio>> radios = make_shared_locked<std::vector<Radio>>();
    StationStore stations = new_station_store();
    Shared<TrafficStatus> traffic = make_shared_locked<TrafficStatus>();
    Shared<MonitorState> monitor = make_shared_locked<MonitorState>();
    Shared<std::optional<TestRun>> active_run = make_shared_locked<std::optional<TestRun>>();
    Shared<std::vector<Report>> reports = make_shared_locked<std::vector<Report>>();
    Shared<ResultMap<BaselineResult>> baseline_results = make_shared_locked<ResultMap<BaselineResult>>();
    Shared<ResultMap<CriteriaResult>> criteria_results = make_shared_locked<ResultMap<CriteriaResult>>();
    Shared<AgentServerStatus> agent_status = make_shared_locked<AgentServerStatus>();
    Shared<ConsoleLink> console_link = make_shared_locked<ConsoleLink>();
    Shared<ConsoleStatus> console_status = make_shared_locked<ConsoleStatus>();

    mutable std::mutex config_lock;
    Config config;

    // The runtime every task of this state runs on.
    Runtime* runtime = nullptr;

    Config config_copy() const {
        std::lock_guard l(config_lock);
        return clone_config(config);
    }
};

std::shared_ptr<AppState> make_app_state(Config cfg, Runtime& runtime);
