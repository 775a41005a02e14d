/*
 * Runs external programs and trial TCP connections for the readiness checks and turns each outcome
 * into a value or an error text. Programs go through run_child: run_cmd builds on run_to_exit and
 * adds the exit status test, while run_version calls run_child directly because it accepts any
 * status. Both choose the text they return with output_of. For connections, connect_within fixes
 * one deadline that the name lookup and the connect share, and it keeps success, failure and a
 * passed deadline apart.
 */
#include "engine/baseline_runners.hpp"

#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/lookup.hpp"
#include "core/runtime.hpp"
#include "core/sockets.hpp"
#include "core/text.hpp"
#include "rig/child_process.hpp"

using boost::asio::awaitable;

namespace {

// Whitespace alone counts as blank and selects standard error. The chosen text is returned
// untrimmed, so callers trim what they display.
std::string output_of(const ChildOutcome& outcome) {
    return trim_space(outcome.out).empty() ? lossy_utf8(outcome.err) : lossy_utf8(outcome.out);
}

ChildRequest request_for(std::chrono::seconds limit, std::string program, std::vector<std::string> args) {
    ChildRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    request.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return request;
}

constexpr auto connect_deadline = std::chrono::seconds(3);
using Clock = std::chrono::steady_clock;

// Text that does not read as a 16-bit number, such as "http", becomes an error that quotes it.
Result<std::uint16_t> port_number(const std::string& text) {
    std::optional<std::uint16_t> port = word_as_number<std::uint16_t>(text);
    if (!port) return error("invalid port \"" + text + "\"");
    return *port;
}

// Looks the host up and connects to its addresses in turn, the lookup within the deadline
// too; the socket is closed when it goes out of scope, nothing is sent. None: the deadline
// passed.
awaitable<std::optional<Status>> connect_once(std::string host, std::string port_text, Clock::time_point deadline) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    // Checked before the lookup, so a bad port is reported without any network work.
    const Result<std::uint16_t> port = port_number(port_text);
    if (!port) co_return Status(port.take_error());
    Runtime* runtime = Runtime::of(executor);
    if (runtime == nullptr) co_return Status(error("no runtime to look names up on"));
    // The lookup takes a span and the connect takes a point in time, both from the same deadline:
    // a lookup that uses 1 s of 3 s leaves 2 s for connecting.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto addresses = co_await lookup_host(*runtime, std::move(host), remaining);
    if (!addresses) {
        // A time-out is recognised by its error text, so this comparison depends on lookup_host
        // returning exactly that constant. The connect step below follows the same pattern.
        if (addresses.error() == lookup_timed_out_text) co_return std::nullopt;
        co_return Status(addresses.take_error());
    }
    Result<asio::ip::tcp::socket> connected =
        co_await connect_before(executor, std::move(addresses).value(), port.value(), deadline);
    if (connected) co_return success();
    if (connected.error() == connect_timed_out_text) co_return std::nullopt;
    co_return Status(connected.take_error());
}

}  // namespace

// A nonzero exit still counts as finished here; judging the status is left to the caller.
awaitable<Result<ChildOutcome>> run_to_exit(std::chrono::seconds limit, std::string program,
                                            std::vector<std::string> args) {
    // `program` is copied into the request because the error messages below still need it, while
    // the arguments can be moved.
    ChildOutcome outcome = co_await run_child(request_for(limit, program, std::move(args)));
    // A placeholder, replaced in each case of the switch.
    Result<ChildOutcome> finished = error("");
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            finished = error("spawn " + program + " failed: " + os_error_text(outcome.spawn_errno));
            break;
        case ChildOutcome::Kind::timed_out:
            finished = error(program + " timed out after " + std::to_string(limit.count()) + "s");
            break;
        case ChildOutcome::Kind::exited:
            finished = std::move(outcome);
            break;
    }
    co_return finished;
}

awaitable<Result<std::string>> run_cmd(std::chrono::seconds limit, std::string program,
                                       std::vector<std::string> args) {
    Result<ChildOutcome> finished = co_await run_to_exit(limit, program, std::move(args));
    if (!finished) {
        Result<std::string> failed = finished.take_error();
        co_return failed;
    }
    const ChildOutcome& outcome = finished.value();
    if (!outcome.exited_zero()) {
        const std::string err = lossy_utf8(outcome.err);
        // Standard output stands in when standard error is empty. The line is copied into a string
        // within this statement because the converted text may be a temporary that ends with it.
        const std::string line(first_line(err.empty() ? lossy_utf8(outcome.out) : err));
        co_return error(program + " exited " + wait_status_text(outcome.wait_status) + " — " + line);
    }
    co_return output_of(outcome);
}

awaitable<Result<std::string>> run_version(std::string program, std::vector<std::string> args) {
    ChildOutcome outcome = co_await run_child(request_for(std::chrono::seconds(3), program, std::move(args)));
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            co_return error("spawn " + program + " failed: " + os_error_text(outcome.spawn_errno));
        case ChildOutcome::Kind::timed_out:
            co_return error(program + " timed out");
        case ChildOutcome::Kind::exited:
            break;
    }
    co_return output_of(outcome);
}

// The 3 s start at this call. An exception is caught here and ends in the generic error below, so
// callers handle only the three outcomes.
awaitable<std::optional<Status>> connect_within(std::string host, std::string port) {
    try {
        std::optional<Status> outcome =
            co_await connect_once(std::move(host), std::move(port), Clock::now() + connect_deadline);
        co_return outcome;
    } catch (...) {
    }
    co_return Status(error("connect attempt failed"));
}
