#pragma once
// The page's named commands: their arguments, their table and the dispatcher.
//
// A command is a plain function of its module that takes the state it owns. Its table row
// names it, says how its camelCase arguments are read, and calls it; the row turns the
// outcome into one JSON value or one error text.
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

    // A required argument read by `reader` (the strict reader of its type by default).
    template <class F>
    auto required_with(const char* key, F&& reader) const -> decltype(reader(std::declval<const Json&>())) {
        if (!has(key)) return argument_error(key, "missing");
        auto r = reader(raw(key));
        if (!r) return argument_error(key, r.error());
        return r;
    }
    template <class T>
    Result<T> required(const char* key) const {
        return required_with(key, [](const Json& v) { return read_value<T>(v); });
    }
    // An optional argument: absent or null gives none.
    template <class F>
    auto optional_with(const char* key, F&& reader) const
        -> Result<std::optional<typename std::remove_cvref_t<decltype(reader(std::declval<const Json&>()).value())>>> {
        using T = std::remove_cvref_t<decltype(reader(std::declval<const Json&>()).value())>;
        if (raw(key).is_null()) return std::optional<T>{};
        auto r = reader(raw(key));
        if (!r) return argument_error(key, r.error());
        return std::optional<T>{std::move(r).value()};
    }
    template <class T>
    Result<std::optional<T>> optional(const char* key) const {
        return optional_with(key, [](const Json& v) { return read_value<T>(v); });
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
using CommandReply = std::function<void(Result<std::string> answer)>;

// Finds `name` in the table; when found, starts the command as a detached task on the
// runtime and returns true at once. Unknown names return false and nothing runs; the
// caller rejects the call with command_not_found_text(name).
bool invoke_handler(const CommandTable& table, const std::shared_ptr<AppState>& state, Runtime& runtime,
                    std::string_view name, std::string args_text, CommandReply reply);

std::string command_not_found_text(std::string_view name);

// The whole table, in dispatch order.
CommandTable build_command_table();

// ---- rows -----------------------------------------------------------------------------
// How one argument is read: `arg<T>("testId")` required, `optional_arg<T>("channel")`
// absent or null gives none, `arg_with("cfg", read_config)` with a reader of its own.
template <class T>
auto arg(const char* key) {
    return [key](const CommandArgs& a) { return a.required<T>(key); };
}
template <class T>
auto optional_arg(const char* key) {
    return [key](const CommandArgs& a) { return a.optional<T>(key); };
}
template <class F>
auto arg_with(const char* key, F reader) {
    return [key, reader](const CommandArgs& a) { return a.required_with(key, reader); };
}
// The arguments of a row, read in order; the first that fails decides the answer.
template <class... Readers>
auto args(Readers... readers) {
    return std::tuple<Readers...>(readers...);
}
inline std::tuple<> no_args() { return {}; }

namespace command_rows {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
struct awaited {
    using type = void;
    static constexpr bool is_awaitable = false;
};
template <class T>
struct awaited<boost::asio::awaitable<T>> {
    using type = T;
    static constexpr bool is_awaitable = true;
};

// A command's outcome as the page gets it: Status gives null, Result its value or error,
// anything else its JSON form.
template <class T>
CommandResult answer_of(T value) {
    if constexpr (std::is_same_v<T, Status>) {
        if (!value) return value.take_error();
        return Json(nullptr);
    } else if constexpr (is_result<T>::value) {
        if (!value) return value.take_error();
        return answer_of(std::move(value).value());
    } else {
        return write_value(value);
    }
}

template <class Tuple, class Source, std::size_t... I>
auto read_all(const Tuple& readers, const Source& a, std::index_sequence<I...>)
    -> Result<std::tuple<std::remove_cvref_t<decltype(std::get<I>(readers)(a).value())>...>> {
    using Values = std::tuple<std::remove_cvref_t<decltype(std::get<I>(readers)(a).value())>...>;
    std::optional<Error> failed;
    [[maybe_unused]] auto take = [&](auto r) {
        using V = std::remove_cvref_t<decltype(r.value())>;
        if (!r) {
            if (!failed) failed = r.take_error();
            return V{};
        }
        return std::move(r).value();
    };
    // Braced initialisation reads the arguments in order.
    Values values{take(std::get<I>(readers)(a))...};
    if (failed) return *failed;
    return values;
}

// Reads the row's arguments from `a` (a call's arguments, or a Console's request
// parameters), then runs `fn` with the state and them.
template <class F, class Readers, class Source>
boost::asio::awaitable<CommandResult> run_row(F fn, Readers readers, std::shared_ptr<AppState> state, Source a) {
    auto values = read_all(readers, a, std::make_index_sequence<std::tuple_size_v<Readers>>{});
    if (!values) co_return values.take_error();
    auto call_args = std::tuple_cat(std::tie(*state), std::move(values).value());
    using R = decltype(std::apply(fn, std::move(call_args)));
    if constexpr (awaited<R>::is_awaitable) {
        using V = typename awaited<R>::type;
        R running = std::apply(fn, std::move(call_args));
        if constexpr (std::is_void_v<V>) {
            co_await std::move(running);
            co_return Json(nullptr);
        } else {
            V outcome = co_await std::move(running);
            co_return answer_of(std::move(outcome));
        }
    } else {
        co_return answer_of(std::apply(fn, std::move(call_args)));
    }
}

}  // namespace command_rows

// One row of the table: its name, how its arguments are read, and the function it calls
// with the state and the read arguments. The function may answer a value, a Result, a
// Status, or an awaitable of one of them (or of nothing, which answers null).
template <class Readers, class F>
Command row(const char* name, Readers readers, F fn) {
    return Command{name, [fn, readers](std::shared_ptr<AppState> state, const CommandArgs& a) {
                       return command_rows::run_row(fn, readers, std::move(state), a);
                   }};
}

// ---- rows of the Agent's request methods (app/agent_methods.cpp) ------------------------
// Parameters come by snake_case key; `params` that is not an object, or lacks a key, gives
// that parameter its default.
template <class Params>
using MethodBody = std::function<boost::asio::awaitable<CommandResult>(std::shared_ptr<AppState> state, Params params)>;

template <class Params, class Readers, class F>
MethodBody<Params> method_body(Readers readers, F fn) {
    return [fn, readers](std::shared_ptr<AppState> state, Params params) {
        return command_rows::run_row(fn, readers, std::move(state), std::move(params));
    };
}
