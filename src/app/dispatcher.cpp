#include "app/commands.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app_state.hpp"
#include "core/runtime.hpp"

namespace {
const Json null_json = nullptr;
}

const Json& CommandArgs::raw(const char* key) const {
    if (!args_.is_object()) return null_json;
    auto it = args_.find(key);
    return it == args_.end() ? null_json : *it;
}

bool CommandArgs::has(const char* key) const { return args_.is_object() && args_.contains(key); }

Error CommandArgs::argument_error(const char* key, const std::string& reason) const {
    return error("command " + command_ + ": invalid argument " + key + ": " + reason);
}

std::string command_not_found_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppState>& state, Runtime& runtime,
                    std::string_view name, std::string args_text, CommandReply reply) {
    const Command* found = nullptr;
    for (const auto& c : table)
        if (c.name == name) {
            found = &c;
            break;
        }
    if (!found) return false;

    boost::asio::co_spawn(
        runtime.executor(),
        [body = found->body, state, command = std::string(name), args_text = std::move(args_text),
         reply = std::move(reply)]() -> boost::asio::awaitable<void> {
            Result<std::string> answer = error("");
            try {
                Json args = Json::object();
                bool args_ok = true;
                if (!args_text.empty()) {
                    auto parsed = parse_json_strict(args_text);
                    if (!parsed) {
                        answer = error("command " + command + ": invalid arguments: " + parsed.error());
                        args_ok = false;
                    } else if (!parsed->is_null()) {
                        args = std::move(parsed).value();
                    }
                }
                if (args_ok && !args.is_object()) {
                    answer = error("command " + command + ": invalid arguments: expected an object, found " +
                                   describe_json(args));
                    args_ok = false;
                }
                if (args_ok) {
                    const CommandArgs call_args(command, std::move(args));
                    CommandResult r = co_await body(state, call_args);
                    if (r)
                        answer = json_text(r.value());
                    else
                        answer = r.take_error();
                }
            } catch (const std::exception& e) {
                // A command must not leave the page's call unanswered.
                answer = error("command " + command + " failed: " + e.what());
            }
            reply(std::move(answer));
        },
        boost::asio::detached);
    return true;
}

