#pragma once
// The page's named commands: their table, their arguments, and the dispatcher.
//
// A command is a plain function of its module; its table entry decodes the camelCase
// arguments, calls it, and turns the outcome into one JSON value or one error text.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json_reader.hpp"
#include "core/result.hpp"

struct AppState;
class Runtime;

using CommandResult = Result<Json>;

// The argument object of one call.
class CommandArgs {
public:
    CommandArgs(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

    const std::string& command() const { return command_; }

    // The value under `key`, or null when absent.
    const Json& raw(const char* key) const;
    bool has(const char* key) const;

    // A required argument read by the strict reader of its type.
    template <class T>
    Result<T> required(const char* key) const {
        return required_with(key, [](const Json& v) { return read_value<T>(v); });
    }
    template <class F>
    auto required_with(const char* key, F&& reader) const -> decltype(reader(std::declval<const Json&>())) {
        if (!has(key)) return argument_error(key, "missing");
        auto r = reader(raw(key));
        if (!r) return argument_error(key, r.error());
        return r;
    }
    // An optional argument: absent or null gives none.
    template <class T>
    Result<std::optional<T>> optional(const char* key) const {
        return optional_with(key, [](const Json& v) { return read_value<T>(v); });
    }
    template <class F>
    auto optional_with(const char* key, F&& reader) const
        -> Result<std::optional<typename std::remove_cvref_t<decltype(reader(std::declval<const Json&>()).value())>>> {
        using T = std::remove_cvref_t<decltype(reader(std::declval<const Json&>()).value())>;
        if (raw(key).is_null()) return std::optional<T>{};
        auto r = reader(raw(key));
        if (!r) return argument_error(key, r.error());
        return std::optional<T>{std::move(r).value()};
    }

    Error argument_error(const char* key, const std::string& reason) const;

private:
    std::string command_;
    Json args_;
};

using CommandBody =
    std::function<boost::asio::awaitable<CommandResult>(std::shared_ptr<AppState> state, const CommandArgs& args)>;

struct Command {
    std::string name;
    CommandBody body;
};

using CommandTable = std::vector<Command>;

// Called exactly once per handled call, on a worker thread: the answer's JSON text, or the
// error text that rejects the page's call.
using ReplySlot = std::function<void(Result<std::string> answer)>;

// Finds `name` in the table; when found, starts the command as a detached task on the
// runtime and returns true at once. Unknown names return false and nothing runs; the
// caller rejects the call with command_not_found_text(name).
bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppState>& state, Runtime& runtime,
                    std::string_view name, std::string args_text, ReplySlot reply);

std::string command_not_found_text(std::string_view name);

// The whole table in dispatch order; each module adds its own rows.
CommandTable build_command_table();
void add_core_commands(CommandTable& table);
void add_rig_commands(CommandTable& table);
void add_engine_commands(CommandTable& table);
void add_criteria_commands(CommandTable& table);
void add_probe_commands(CommandTable& table);

// Helpers for table rows.
inline CommandResult json_result(Status s) {
    if (!s) return s.take_error();
    return Json(nullptr);
}
template <class T>
CommandResult json_result(Result<T> r) {
    if (!r) return r.take_error();
    return write_value(r.value());
}
