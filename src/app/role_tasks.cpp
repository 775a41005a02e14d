#include "app/role_tasks.hpp"

#include <boost/asio/co_spawn.hpp>

#include "app/agent_methods.hpp"
#include "app/app_state.hpp"
#include "core/runtime.hpp"

namespace {
// The configuration, kept alive with the state that holds it.
std::shared_ptr<const GuardedConfig> shared_config(AppState& state) {
    return std::shared_ptr<const GuardedConfig>(state.shared_from_this(), &state.config);
}

// A failed start-up task's note in its status. The status is behind an async lock, which
// the failure handler cannot wait for: each note is a short task of its own.
boost::asio::awaitable<void> mark_server_failed(Shared<AgentServerStatus> status, std::string text) {
    auto guard = co_await status->lock.write();
    status->value.listening = false;
    status->value.last_error = "server failed: " + text;
}

boost::asio::awaitable<void> mark_reconnect_failed(Shared<ConsoleStatus> status, std::string text) {
    auto guard = co_await status->lock.write();
    status->value.last_error = "auto-reconnect failed: " + text;
}
}  // namespace

AgentServerContext agent_context(AppState& state, AgentLimits limits) {
    return AgentServerContext{&state.runtime,         shared_config(state), state.agent_status,
                              state.agent_connections, state.page_events,  agent_method_table(state.shared_from_this()),
                              limits};
}

ConsoleContext console_context(AppState& state) {
    return ConsoleContext{&state.runtime, shared_config(state), state.console_link, state.console_status,
                          state.page_events};
}

FailureReport agent_server_failure(AppState& state) {
    auto note = [executor = state.runtime.executor(), status = state.agent_status](const std::string& text) {
        boost::asio::co_spawn(executor, mark_server_failed(status, text), report_failure("[agent] server status"));
    };
    return report_failure("[agent] server", std::move(note));
}

FailureReport console_reconnect_failure(AppState& state) {
    auto note = [executor = state.runtime.executor(), status = state.console_status](const std::string& text) {
        boost::asio::co_spawn(executor, mark_reconnect_failed(status, text), report_failure("[console] link status"));
    };
    return report_failure("[console] auto-reconnect", std::move(note));
}

void start_role_task(AppState& state, AgentLimits limits) {
    const Role role = state.config.copy().role;
    auto executor = state.runtime.executor();
    if (role == Role::agent)
        boost::asio::co_spawn(executor, run_agent_server(agent_context(state, limits)), agent_server_failure(state));
    else if (role == Role::console)
        boost::asio::co_spawn(executor, console_auto_reconnect(console_context(state)),
                              console_reconnect_failure(state));
}

void pair_token_changed(AppState& state) { agent_token_changed(*state.agent_connections, state.config); }
