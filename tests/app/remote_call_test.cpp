// remote_call's own limits against an Agent that takes requests and never answers them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/app_state.hpp"
#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"
#include "link/console_link.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Accepts one Console, takes its upgrade and reads every request without answering.
asio::awaitable<void> silent_agent(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<std::atomic<int>> seen) {
    tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        buffer.consume(n);
        ++*seen;
    }
}

// Futures need a default value; the link's results have none.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> work) {
    co_return co_await std::move(work);
}

template <class T>
std::future<std::optional<T>> start(Runtime& runtime, asio::awaitable<T> work) {
    return asio::co_spawn(runtime.executor(), optional_of(std::move(work)), asio::use_future);
}

template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> work) {
    return *start(runtime, std::move(work)).get();
}

class RemoteCallLimits : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor = std::make_shared<tcp::acceptor>(runtime.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        asio::co_spawn(runtime.executor(), silent_agent(acceptor, seen), asio::detached);
        Config cfg = config_missing_values();
        cfg.role = Role::console;
        cfg.console_agent_addr = "127.0.0.1";
        cfg.console_agent_port = acceptor->local_endpoint().port();
        cfg.console_pair_token = "0123456789ab";
        state = make_app_state(cfg, runtime);
        ASSERT_TRUE(run_on(runtime, console_connect(console_context(*state))).ok());
    }

    std::future<std::optional<Result<Json>>> call(std::chrono::seconds limit) {
        return start(runtime, remote_call(state->console_link, "ping", Json::object(), limit));
    }

    Runtime runtime{2};
    std::shared_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AppState> state;
};

TEST_F(RemoteCallLimits, EachCallEndsAtItsOwnLimitAndLeavesNothingPending) {
    // Started longest first: a shorter limit behind a longer one must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    auto three = call(3s);
    auto one = call(1s);
    auto two = call(2s);
    const struct {
        std::future<std::optional<Result<Json>>>* call;
        const char* text;
        std::chrono::seconds limit;
    } cases[] = {{&one, "agent timed out (1s)", 1s}, {&two, "agent timed out (2s)", 2s}, {&three, "agent timed out (3s)", 3s}};
    for (const auto& c : cases) {
        Result<Json> r = *c.call->get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.limit);
    }
    EXPECT_EQ(seen->load(), 3);
    EXPECT_EQ(run_on(runtime, console_status(state->console_link, state->console_status)).pending_requests, 0u);
}

TEST_F(RemoteCallLimits, ADisconnectEndsAWaitingCall) {
    auto waiting = call(60s);
    // The request has reached the Agent before the link goes.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; seen->load() < 1;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    run_on(runtime, [](std::shared_ptr<AppState> s) -> asio::awaitable<bool> {
        co_await console_disconnect(console_context(*s));
        co_return true;
    }(state));
    Result<Json> r = *waiting.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "agent dropped before replying");
    Result<Json> after = *call(1s).get();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), console_not_connected_text);
}

}  // namespace
