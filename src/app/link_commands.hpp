#pragma once
// The link's commands and role tasks, wired to the shared state.
#include <memory>

#include "core/commands.hpp"
#include "link/agent_server.hpp"
#include "link/console_link.hpp"

struct AppState;

void add_link_commands(CommandTable& table);

// What each end of the link gets of the state.
AgentServerContext agent_context(const std::shared_ptr<AppState>& state, AgentLimits limits = {});
ConsoleContext console_context(const std::shared_ptr<AppState>& state);

// Starts the task of the stored role: the Agent server or the Console's one reconnect.
void start_role_task(const std::shared_ptr<AppState>& state, AgentLimits limits = {});

// After a change of agent_pair_token in memory: closes the connections admitted under another.
void pair_token_changed(AppState& state);
