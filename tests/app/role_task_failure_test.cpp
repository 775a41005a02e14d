// The role's start-up task, should it throw, leaves a line on standard error and its end's
// status saying why. Neither task throws on any input a test can give it, so a stand-in
// task that throws ends through the same handler.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> throws() {
    throw std::runtime_error("accept: Too many open files");
    co_return;
}

template <class T>
T read_locked(Runtime& runtime, Shared<T> shared) {
    auto copy = [](Shared<T> s) -> asio::awaitable<std::optional<T>> {
        auto guard = co_await s->lock.read();
        co_return s->value;
    };
    return *asio::co_spawn(runtime.executor(), copy(std::move(shared)), asio::use_future).get();
}

// Waits, within a deadline, until `done` holds.
void wait_for(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !done();) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the status never changed";
        std::this_thread::sleep_for(10ms);
    }
}

TEST(RoleTaskFailure, TheAgentServerSaysItIsNotListening) {
    Runtime runtime{2};
    auto state = make_app_state(config_missing_values(), runtime);
    state->agent_status->value.listening = true;  // as a server that came up
    state->agent_status->value.bound_addr = "127.0.0.1:7000";

    testing::internal::CaptureStderr();
    asio::co_spawn(runtime.executor(), throws(), agent_server_failure(*state));
    wait_for([&] { return !read_locked(runtime, state->agent_status).listening; });
    const std::string logged = testing::internal::GetCapturedStderr();

    const AgentServerStatus status = read_locked(runtime, state->agent_status);
    EXPECT_EQ(status.last_error, "server failed: accept: Too many open files");
    EXPECT_EQ(logged, "[agent] server ended by an exception: accept: Too many open files\n");
}

TEST(RoleTaskFailure, TheConsoleSaysWhyItsReconnectFailed) {
    Runtime runtime{2};
    auto state = make_app_state(config_missing_values(), runtime);

    testing::internal::CaptureStderr();
    asio::co_spawn(runtime.executor(), throws(), console_reconnect_failure(*state));
    wait_for([&] { return read_locked(runtime, state->console_status).last_error.has_value(); });
    const std::string logged = testing::internal::GetCapturedStderr();

    const ConsoleStatus status = read_locked(runtime, state->console_status);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.last_error, "auto-reconnect failed: accept: Too many open files");
    EXPECT_EQ(logged, "[console] auto-reconnect ended by an exception: accept: Too many open files\n");
}

}  // namespace
