#pragma once
// Calling the page's commands from the application's tests.
#include <future>
#include <memory>
#include <string>

#include "app/commands.hpp"

namespace testsupport {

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
