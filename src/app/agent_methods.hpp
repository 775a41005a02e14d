#pragma once
// The request methods an Agent serves to its Consoles, each calling the function of the
// local command of that name on the Agent's own state.
#include <memory>
#include <string>
#include <vector>

#include "link/agent_server.hpp"

struct AppState;

AgentMethodCall agent_method_table(std::shared_ptr<AppState> state);

// The names of the methods it serves, in the table's order.
std::vector<std::string> agent_method_names();
