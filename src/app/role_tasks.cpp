/*
 * Builds the contexts that the two ends of the link work with and spawns the task that the stored
 * role calls for. Each task runs detached, so its outcome reaches nobody through the spawn.
 */
#include "app/role_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/agent_methods.hpp"
#include "app/app_state.hpp"
#include "core/runtime.hpp"

namespace {
// The configuration, kept alive with the state that holds it.
std::shared_ptr<const GuardedConfig> shared_config(AppState& state) {
    // This pointer shares the state's reference count but points at its `config`, so whoever holds
    // it keeps the whole state alive. The state must already be owned by a shared_ptr, or
    // shared_from_this throws.
    return std::shared_ptr<const GuardedConfig>(state.shared_from_this(), &state.config);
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

void start_role_task(AppState& state, AgentLimits limits) {
    // The role is read once, and any other role starts nothing.
    const Role role = state.config.copy().role;
    auto executor = state.runtime.executor();
    if (role == Role::agent)
        boost::asio::co_spawn(executor, run_agent_server(agent_context(state, limits)), boost::asio::detached);
    else if (role == Role::console)
        boost::asio::co_spawn(executor, console_auto_reconnect(console_context(state)), boost::asio::detached);
}

void pair_token_changed(AppState& state) { agent_token_changed(*state.agent_connections, state.config); }
