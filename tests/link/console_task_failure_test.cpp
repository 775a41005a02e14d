// A Console connection whose reader or writer throws ends as a failed read ends it: a line
// on standard error, the status not connected with the reason, the waiting call ended, and
// one teardown event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/runtime.hpp"
#include "link/console_link.hpp"
#include "link/wire.hpp"
#include "support/run_to_end.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Accepts one Console and answers each of its requests with an event, never a reply.
asio::awaitable<void> eventful_agent(std::shared_ptr<tcp::acceptor> acceptor) {
    // One connection is accepted and no more, so a Console that tried again after the teardown
    // would find nobody answering.
    tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(asio::use_awaitable);
    const WireFrame tick = WireEvent{"tick", Json::object()};
    // Lives in the coroutine's frame, so the bytes stay valid while a write is suspended.
    const std::string event = wire_frame_text(tick);
    beast::flat_buffer buffer;
    for (;;) {
        // Errors arrive as values, so the Console closing the connection ends this loop quietly
        // rather than by an exception.
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Without this the buffer would keep each request and grow with the next.
        buffer.consume(n);
        ws.text(true);
        auto [wec, wn] = co_await ws.async_write(asio::buffer(event), asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec) co_return;
    }
}

// The sink writes from the runtime's threads while the test reads from its own, so both sides take
// the lock.
struct Events {
    std::mutex lock;
    std::vector<std::string> status_payloads;  // of "console-status", in order
};

TEST(ConsoleTaskFailure, AThrowingReaderOrWriterTearsTheConnectionDown) {
    for (const std::string task : {"writer", "reader"}) {
        SCOPED_TRACE(task);
        Runtime runtime{2};
        const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
        // The constructor already binds and listens, so the port is known and a connect can
        // succeed before the coroutine reaches its accept.
        auto acceptor = std::make_shared<tcp::acceptor>(runtime.io(), loopback);
        asio::co_spawn(runtime.executor(), eventful_agent(acceptor), asio::detached);
        const std::string target = "127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());

        auto config = std::make_shared<GuardedConfig>();
        config->value.console_agent_addr = "127.0.0.1";
        config->value.console_agent_port = acceptor->local_endpoint().port();
        config->value.console_pair_token = "0123456789ab";
        auto events = std::make_shared<Events>();
        // Holds the events by shared pointer, so a late call from a link task still has somewhere
        // to write. Other event names, such as any made from "tick", are left out.
        PageEventSink sink = [events](std::string name, std::string payload) {
            std::lock_guard l(events->lock);
            if (name == "console-status") events->status_payloads.push_back(std::move(payload));
        };
        const ConsoleContext ctx{&runtime, config, make_console_link(), make_shared_locked<ConsoleStatus>(), sink};
        // Set before connecting, so that the reader and writer have it from their start. Only the
        // task named in this round throws.
        set_console_fault_for_tests(*ctx.link, [task](std::string_view which) {
            if (which == task) throw std::runtime_error("fault in the " + task);
        });
        ASSERT_TRUE(testsupport::run_and_wait(runtime, console_connect(ctx)).ok());

        // Neither task may throw before the request below, or its line would escape the capture.
        testing::internal::CaptureStderr();
        // The writer throws as it takes the request; the reader, on the event that answers it.
        const Result<Json> call = testsupport::run_and_wait(runtime, remote_call(ctx.link, "ping", Json::object(), 60s));
        ConsoleStatus status;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
            status = testsupport::run_and_wait(runtime, console_status(ctx.link, ctx.status));
            if (!status.connected) break;
            // Leaves the whole test on a timeout, so the second round does not run.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still connected";
            std::this_thread::sleep_for(10ms);
        }
        const std::string logged = testing::internal::GetCapturedStderr();

        const std::string reason = task + " failed: fault in the " + task;
        ASSERT_FALSE(call.ok());
        // The waiting call learns only that the link ended; the fault's own text goes to the
        // status and the log. This error also shows that the teardown ended the call, not its 60 s
        // limit.
        EXPECT_EQ(call.error(), "agent dropped before replying");
        EXPECT_EQ(status.last_error, reason);
        EXPECT_EQ(status.pending_requests, 0u);
        // Compares the whole capture, so the other task, which ends because of the teardown, must
        // not log a line too.
        EXPECT_EQ(logged, "[console] " + task + " ended by an exception: fault in the " + task + "\n");
        std::lock_guard l(events->lock);
        // Exactly two events: connected, then one teardown with its reason. A second teardown
        // event from the task that did not throw would fail here, and so would one sent only after
        // the status had turned and this list was read.
        EXPECT_EQ(events->status_payloads,
                  (std::vector<std::string>{R"({"connected":true,"target":")" + target + R"("})",
                                            R"({"connected":false,"target":")" + target + R"(","why":")" + reason +
                                                R"("})"}));
    }
}

}  // namespace
