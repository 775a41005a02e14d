// A test host that runs the program's back end without a window: it loads config.json as
// the program does (RIRAZODUZ_DATA_DIR), starts the stored role's task with the limits
// given on the command line, and serves the command table over its standard streams.
//
//   in:  one JSON object per line: {"id": 1, "cmd": "agent_status", "args": {}}
//   out: {"ready": true} once set up; {"id": 1, "ok": true, "value": ...} or
//        {"id": 1, "ok": false, "error": "..."} per call (in completion order);
//        {"event": name, "payload": <value>} per event to the page.
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"

namespace {

std::mutex out_lock;

void print_line(const Json& line) {
    std::lock_guard l(out_lock);
    std::cout << json_text(line) << std::endl;
}

long flag(int argc, char** argv, const std::string& name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::strtol(argv[i + 1], nullptr, 10);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    Runtime runtime;
    Config cfg = load_config();
    apply_startup_defaults(cfg);
    auto state = make_app_state(std::move(cfg), runtime);
    state->page_events = [](std::string name, std::string payload) {
        Json line = Json::object();
        line["event"] = name;
        line["payload"] = Json::parse(payload);
        print_line(line);
    };
    AgentLimits agent;
    agent.handshake = std::chrono::milliseconds(flag(argc, argv, "--handshake-ms", agent.handshake.count()));
    agent.message_bytes = static_cast<std::size_t>(flag(argc, argv, "--message-bytes", long(agent.message_bytes)));
    agent.message_budget_bytes =
        static_cast<std::size_t>(flag(argc, argv, "--message-budget-bytes", long(agent.message_budget_bytes)));
    agent.message_arrival =
        std::chrono::milliseconds(flag(argc, argv, "--message-arrival-ms", agent.message_arrival.count()));
    ConsoleLimits console;
    console.connect = std::chrono::milliseconds(flag(argc, argv, "--connect-ms", console.connect.count()));
    console.message_bytes = static_cast<std::size_t>(flag(argc, argv, "--message-bytes", long(console.message_bytes)));
    set_console_limits(*state->console_link, console);
    start_role_task(*state, agent);

    const CommandTable table = build_command_table();
    print_line(Json{{"ready", true}});
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        Json call = Json::parse(line);
        Json id = call["id"];
        std::string name = call["cmd"].get<std::string>();
        std::string args = call.contains("args") ? json_text(call["args"]) : "{}";
        bool handled = invoke_handler(table, state, runtime, name, args, [id](Result<std::string> answer) {
            Json out = Json::object();
            out["id"] = id;
            out["ok"] = answer.ok();
            if (answer)
                out["value"] = Json::parse(answer.value());
            else
                out["error"] = answer.error();
            print_line(out);
        });
        if (!handled) print_line(Json{{"id", id}, {"ok", false}, {"error", command_not_found_text(name)}});
    }
    std::_Exit(0);
}
