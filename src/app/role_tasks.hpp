#pragma once
// What each end of the link gets of the shared state, and the role's start-up task.
#include <memory>

#include "core/task_failure.hpp"
#include "link/agent_server.hpp"
#include "link/console_link.hpp"

struct AppState;

AgentServerContext agent_context(AppState& state, AgentLimits limits = {});
ConsoleContext console_context(AppState& state);

// Starts the task of the stored role: the Agent server or the Console's one reconnect.
void start_role_task(AppState& state, AgentLimits limits = {});

// How each of those tasks ends if it throws: a line on standard error, and its end's status
// tells why. The server's says it is not listening, with "server failed: " and the exception's
// text; the Console's has "auto-reconnect failed: " and the text.
FailureReport agent_server_failure(AppState& state);
FailureReport console_reconnect_failure(AppState& state);

// After a change of agent_pair_token in memory: closes the connections admitted under another.
void pair_token_changed(AppState& state);
