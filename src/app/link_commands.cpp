// The link's rows of the command table, in dispatch order, and its role tasks.
#include "app/link_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/agent_methods.hpp"
#include "core/app_state.hpp"
#include "core/runtime.hpp"

using boost::asio::awaitable;

// Gathers what the Agent's server needs from the state, including a method table that holds its
// own share of the state.
AgentServerContext agent_context(const std::shared_ptr<AppState>& state, AgentLimits limits) {
    // The config pointer shares ownership of the whole AppState but points at its `config` member.
    // Whoever holds it keeps the state alive and sees later changes, which a copy of the record
    // would not show.
    return AgentServerContext{state->runtime, std::shared_ptr<const GuardedConfig>(state, &state->config),
                              state->agent_status, state->agent_connections, state->page_events,
                              agent_method_table(state), limits};
}

// The config pointer is made as in agent_context. It is const, so code that holds this context
// can't change the configuration through it.
ConsoleContext console_context(const std::shared_ptr<AppState>& state) {
    return ConsoleContext{state->runtime, std::shared_ptr<const GuardedConfig>(state, &state->config),
                          state->console_link, state->console_status, state->page_events};
}

void start_role_task(const std::shared_ptr<AppState>& state, AgentLimits limits) {
    // The role is read once, from a copy. A later role_set doesn't start or stop anything here;
    // that takes another call of this function.
    const Role role = state->config.copy().role;
    auto executor = state->runtime->executor();
    // A role that is neither agent nor console starts no task. The tasks are detached, so nobody
    // waits for their result, and the context passed to each keeps the state alive while it runs.
    if (role == Role::agent)
        boost::asio::co_spawn(executor, run_agent_server(agent_context(state, limits)), boost::asio::detached);
    else if (role == Role::console)
        boost::asio::co_spawn(executor, console_auto_reconnect(console_context(state)), boost::asio::detached);
}

// `agent_connections` is dereferenced without a test, so it must be set before the first
// configuration change arrives.
void pair_token_changed(AppState& state) { agent_token_changed(*state.agent_connections, state.config); }

namespace {

using State = std::shared_ptr<AppState>;
using Args = const CommandArgs&;

// The state is taken by value so that the coroutine's frame owns it across the wait. The arguments
// are only a reference and go unused here.
awaitable<CommandResult> agent_status_row(State s, Args) {
    AgentServerStatus status = co_await agent_status(s->agent_status);
    CommandResult r = write_value(status);
    co_return r;
}

awaitable<CommandResult> agent_lan_ips_row(State, Args) {
    CommandResult r = json_result(agent_lan_ips());
    co_return r;
}

awaitable<CommandResult> console_connect_row(State s, Args) {
    Result<ConsoleStatus> status = co_await console_connect(console_context(s));
    CommandResult r = json_result(std::move(status));
    co_return r;
}

awaitable<CommandResult> console_disconnect_row(State s, Args) {
    // Disconnecting yields no value, so the page is answered with null once it has finished.
    co_await console_disconnect(console_context(s));
    CommandResult r = Json(nullptr);
    co_return r;
}

awaitable<CommandResult> console_status_row(State s, Args) {
    ConsoleStatus status = co_await console_status(s->console_status);
    CommandResult r = write_value(status);
    co_return r;
}

// A remote command: its Agent method, the page's argument and how it becomes the params,
// and the time limit of the call.
enum class Param { none, whole, test_id };
// `arg` is the page's name for the argument and is null when `param` is none, so remote_params
// must test `param` before it uses `arg`.
struct Remote {
    const char* command;
    const char* method;
    Param param;
    const char* arg;
    int limit_secs;
};

// The array has static storage, which add_link_commands relies on when it keeps pointers to the
// rows.
constexpr Remote remote_rows[] = {
    {"remote_ping", "ping", Param::none, nullptr, 20},
    {"remote_platform_info", "platform_info", Param::none, nullptr, 20},
    {"remote_radios_list", "radios_list", Param::none, nullptr, 20},
    {"remote_radios_refresh", "radios_refresh", Param::none, nullptr, 20},
    {"remote_stations_list", "stations_list", Param::none, nullptr, 20},
    {"remote_stations_create_batch", "stations_create_batch", Param::whole, "req", 20},
    {"remote_stations_destroy_all", "stations_destroy_all", Param::none, nullptr, 20},
    {"remote_traffic_start", "traffic_start", Param::whole, "cfg", 20},
    {"remote_traffic_stop", "traffic_stop", Param::none, nullptr, 20},
    {"remote_traffic_status", "traffic_status", Param::none, nullptr, 20},
    {"remote_measure_snapshot", "measure_snapshot", Param::none, nullptr, 20},
    {"remote_tests_list_builtin", "tests_list_builtin", Param::none, nullptr, 20},
    {"remote_tests_run", "tests_run", Param::test_id, "testId", 20},
    {"remote_tests_cancel", "tests_cancel", Param::none, nullptr, 20},
    {"remote_tests_active", "tests_active", Param::none, nullptr, 20},
    {"remote_reports_list", "reports_list", Param::none, nullptr, 20},
    {"remote_baseline_run_one", "baseline_run_one", Param::test_id, "testId", 20},
    {"remote_baseline_run_all", "baseline_run_all", Param::none, nullptr, 20},
    {"remote_baseline_results", "baseline_results", Param::none, nullptr, 20},
    {"remote_criteria_run_one", "criteria_run_one", Param::test_id, "testId", 90},
    {"remote_criteria_run_all", "criteria_run_all", Param::none, nullptr, 1200},
    {"remote_criteria_results", "criteria_results", Param::none, nullptr, 20},
};

// Turns the page's argument into the params the Agent expects. A whole argument is sent on
// unchanged and must only be present, as its fields are not looked at here.
Result<Json> remote_params(const Remote& row, Args a) {
    if (row.param == Param::whole) return a.required<Json>(row.arg);
    if (row.param == Param::test_id) {
        // The error for a missing or unreadable id is returned before the Agent is contacted.
        Result<std::string> id = a.required<std::string>(row.arg);
        if (!id) return id.take_error();
        Json params = Json::object();
        // The key changes from the page's testId to the Agent's test_id, so testId "t1" is sent as
        // {"test_id": "t1"}.
        params["test_id"] = id.value();
        return params;
    }
    return Json::object();
}

awaitable<CommandResult> remote_row(const Remote* row, State s, Args a) {
    // `a` is a reference, so it is read here, before the first wait, and not touched afterwards.
    // Only the values taken from it are used later.
    Result<Json> params = remote_params(*row, a);
    if (!params) co_return params.take_error();
    Result<Json> answer = co_await remote_call(s->console_link, s->console_status, row->method,
                                               std::move(params).value(), std::chrono::seconds(row->limit_secs));
    // remote_ping answers text: the Agent's string, or nothing for any other value.
    if (answer && std::string_view(row->command) == "remote_ping")
        answer = Json(answer->is_string() ? answer->get<std::string>() : std::string());
    // An error from the call reaches the page unchanged, as does any answer but that of
    // remote_ping.
    co_return answer;
}

}  // namespace

// Rows are appended, so they come after whatever the table already holds, and the order of these
// lines is their dispatch order.
void add_link_commands(CommandTable& table) {
    table.push_back({"agent_status", agent_status_row});
    table.push_back({"agent_lan_ips", agent_lan_ips_row});
    table.push_back({"console_connect", console_connect_row});
    table.push_back({"console_disconnect", console_disconnect_row});
    table.push_back({"console_status", console_status_row});
    // The lambda keeps the address of the array element, which stays valid after this function has
    // returned. The state is moved into the coroutine, which then holds it for the length of the
    // call.
    for (const Remote& row : remote_rows)
        table.push_back({row.command, [row = &row](State s, Args a) { return remote_row(row, std::move(s), a); }});
}
