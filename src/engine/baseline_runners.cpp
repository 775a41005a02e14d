#include "engine/baseline_runners.hpp"

#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"
#include "rig/child_process.hpp"

using boost::asio::awaitable;

namespace {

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

// Resolves and connects; the socket is closed when it goes out of scope, nothing is sent.
awaitable<boost::system::error_code> connect_once(std::string host, std::string port) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    asio::ip::tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    asio::ip::tcp::socket socket(executor);
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// What the connection attempt hands to the side that waits for it.
struct ConnectWait {
    explicit ConnectWait(const boost::asio::any_io_executor& executor) : deadline(executor, connect_deadline) {}
    boost::asio::steady_timer deadline;
    std::optional<boost::system::error_code> outcome;
    boost::asio::cancellation_signal stop;
};

// The attempt runs as a task of its own, so that the deadline holds even while the
// resolver, which no cancellation reaches, still waits for an answer; at the deadline the
// attempt is cancelled and left to end by itself. Runs on a strand the attempt shares.
awaitable<std::optional<boost::system::error_code>> connect_on_strand(std::string host, std::string port) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto wait = std::make_shared<ConnectWait>(executor);
    asio::co_spawn(executor, connect_once(std::move(host), std::move(port)),
                   asio::bind_cancellation_slot(wait->stop.slot(),
                                                [wait](std::exception_ptr failure, boost::system::error_code ec) {
                                                    wait->outcome =
                                                        failure ? asio::error::operation_aborted : ec;
                                                    wait->deadline.cancel();
                                                }));
    boost::system::error_code ignored;
    co_await wait->deadline.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!wait->outcome) wait->stop.emit(asio::cancellation_type::terminal);
    co_return wait->outcome;
}

}  // namespace

awaitable<Result<ChildOutcome>> run_to_exit(std::chrono::seconds limit, std::string program,
                                            std::vector<std::string> args) {
    ChildOutcome outcome = co_await run_child(request_for(limit, program, std::move(args)));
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

awaitable<std::optional<boost::system::error_code>> connect_within(std::string host, std::string port) {
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    std::optional<boost::system::error_code> outcome = co_await boost::asio::co_spawn(
        strand, connect_on_strand(std::move(host), std::move(port)), boost::asio::use_awaitable);
    co_return outcome;
}
