#pragma once
// Helpers every C++ test folder shares.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "app/commands.hpp"

namespace testsupport {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fake's call log holds a line for `tool` (its name alone, or followed by arguments).
inline bool log_names_tool(const std::string& calls_log, const std::string& tool) {
    std::istringstream lines(calls_log);
    std::string line;
    while (std::getline(lines, line))
        if (line == tool || line.rfind(tool + " ", 0) == 0) return true;
    return false;
}

// Calls a command through the dispatcher and waits for it: the answer's JSON text,
// "error: " and the error text, or "not handled" for a name the table lacks.
inline std::string call_command(const CommandTable& table, const std::shared_ptr<AppState>& state, Runtime& runtime,
                                const std::string& name, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    bool handled = invoke_handler(table, state, runtime, name, args, [answer](Result<std::string> r) {
        answer->set_value(r ? r.value() : "error: " + r.error());
    });
    if (!handled) return "not handled";
    return done.get();
}

}  // namespace testsupport
