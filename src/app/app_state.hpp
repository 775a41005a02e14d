#pragma once
// The one shared application state. Every member but `config` is its own shared handle to
// a value under its own lock, so a task may keep one member alive and lock it without
// touching the others; each module's operations take only the members they own. The link's
// state (`console_link`, `agent_connections`) is opaque outside src/link.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/result_map.hpp"
#include "engine/reports.hpp"
#include "engine/results.hpp"
#include "engine/test_runs.hpp"
#include "link/link_status.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

class Runtime;
struct BaselineState;
struct CriteriaState;

struct AppState : std::enable_shared_from_this<AppState> {
    Shared<std::vector<Radio>> radios = make_shared_locked<std::vector<Radio>>();
    StationStore stations = new_station_store();
    Shared<TrafficStatus> traffic = make_shared_locked<TrafficStatus>();
    Shared<MonitorState> monitor = make_shared_locked<MonitorState>();
    Shared<std::optional<TestRun>> active_run = make_shared_locked<std::optional<TestRun>>();
    Shared<std::vector<Report>> reports = make_shared_locked<std::vector<Report>>();
    Shared<ResultMap<BaselineResult>> baseline_results = make_shared_locked<ResultMap<BaselineResult>>();
    Shared<ResultMap<CriteriaResult>> criteria_results = make_shared_locked<ResultMap<CriteriaResult>>();
    Shared<AgentServerStatus> agent_status = make_shared_locked<AgentServerStatus>();
    std::shared_ptr<ConsoleLinkState> console_link = make_console_link();
    Shared<ConsoleStatus> console_status = make_shared_locked<ConsoleStatus>();
    GuardedConfig config;
    // Set while a latency probe runs: the Console runs one at a time.
    std::shared_ptr<std::atomic<bool>> latency_probe_running = std::make_shared<std::atomic<bool>>(false);

    // The Agent server's live connections, for the sweep after a token change.
    std::shared_ptr<AgentConnections> agent_connections = make_agent_connections();
    // Events to the page (the window shell's emitter; none in tests).
    PageEventSink page_events;

    // The runtime every task of this state runs on.
    Runtime& runtime;

    // Defined in app/startup.cpp beside make_app_state, so the members' initialisers are
    // compiled there alone.
    AppState(Config cfg, Runtime& rt);
};

// The members the readiness checks and the criteria tests take, for their commands and the
// Agent's methods alike (app/engine_states.cpp).
BaselineState baseline_of(AppState& state);
CriteriaState criteria_of(AppState& state);
