// An Agent task that throws ends as a failure the user can see: the accept loop leaves the
// status not listening with the reason and closes the port; a connection's task is closed
// and counted out. Each leaves a line on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "link/agent_server.hpp"
#include "link/console_link.hpp"
#include "support/run_to_end.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Stands in for the Agent's method handler; a call that reaches it gets an error, not an
// exception, so the planted fault is the only throw the test itself adds.
asio::awaitable<Result<Json>> no_methods(std::string, RequestParams) { co_return error("no methods here"); }

// An Agent server on a port of the system's choosing whose tasks throw at `faulty_task`.
struct FaultyAgent {
    // The fault is planted before the server starts, so no task can run ahead of it. When the
    // constructor returns, the accept loop is running on `runtime` and `port` holds the real port,
    // or 0 if none was reported.
    explicit FaultyAgent(Runtime& runtime, std::string faulty_task) : runtime(runtime) {
        auto config = std::make_shared<GuardedConfig>();
        config->value.role = Role::agent;
        config->value.agent_listen_addr = "127.0.0.1";
        config->value.agent_listen_port = 0;
        config->value.agent_pair_token = "0123456789ab";
        auto connections = make_agent_connections();
        // The name is captured by value because the Agent's tasks call this after the
        // constructor's arguments are gone.
        set_agent_fault_for_tests(*connections, [faulty_task](std::string_view task) {
            if (task == faulty_task) throw std::runtime_error("fault in the " + faulty_task);
        });
        AgentServerContext ctx{&runtime, config, status, connections, [](std::string, std::string) {}, no_methods, {}};
        // The context goes in as a parameter, not a capture: a coroutine keeps its parameters in
        // its own frame, while captures would die with this temporary lambda.
        testsupport::run_and_wait(runtime, [](AgentServerContext c) -> asio::awaitable<bool> {
            co_await run_agent_server(std::move(c));
            co_return true;
        }(std::move(ctx)));
        const AgentServerStatus started = current();
        if (started.bound_addr) port = word_as_number<std::uint16_t>(started.bound_addr->substr(started.bound_addr->rfind(':') + 1)).value_or(0);
    }

    AgentServerStatus current() { return testsupport::run_and_wait(runtime, agent_status(status)); }

    // Waits, within a deadline, for a status that `done` accepts.
    AgentServerStatus wait_for(const std::function<bool(const AgentServerStatus&)>& done) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
            AgentServerStatus now = current();
            // At the deadline the last status is returned as it is, so the caller's own
            // expectations fail with its contents instead of the test hanging.
            if (done(now) || std::chrono::steady_clock::now() > deadline) return now;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Held by reference, so the Runtime has to be declared before the FaultyAgent and outlive it.
    Runtime& runtime;
    // Shared with the server through its context; `current` reads what the accept loop and the
    // connections write here.
    Shared<AgentServerStatus> status = make_shared_locked<AgentServerStatus>();
    std::uint16_t port = 0;
};

TEST(AgentTaskFailure, AThrowingAcceptLoopStopsListeningAndSaysWhy) {
    Runtime runtime{2};
    FaultyAgent agent(runtime, "accept loop");
    ASSERT_NE(agent.port, 0);
    ASSERT_TRUE(agent.current().listening);

    // Capture starts before the connection that sets off the fault. The loop must not throw
    // earlier, or the line compared below would be missed.
    testing::internal::CaptureStderr();
    asio::io_context io;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), agent.port);
    tcp::socket first(io);
    first.connect(server);
    const AgentServerStatus status = agent.wait_for([](const AgentServerStatus& s) { return !s.listening; });
    // Read as soon as the status turns, so the line has to be written before `listening` becomes
    // false.
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(status.listening);
    EXPECT_EQ(status.last_error, "accept loop failed: fault in the accept loop");
    EXPECT_EQ(status.udp_echo_port, std::nullopt);
    EXPECT_EQ(logged, "[agent] accept loop ended by an exception: fault in the accept loop\n");
    // No listener is left behind the status.
    tcp::socket second(io);
    boost::system::error_code ec;
    // The overload with an error code reports the refusal as a value; the other one would throw.
    second.connect(server, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

// A fault in one connection's task must stay there: the Console is cut off and no longer counted,
// while the Agent goes on listening.
TEST(AgentTaskFailure, AThrowingConnectionIsClosedAndCountedOut) {
    Runtime runtime{2};
    FaultyAgent agent(runtime, "console");
    ASSERT_NE(agent.port, 0);

    auto config = std::make_shared<GuardedConfig>();
    config->value.console_agent_addr = "127.0.0.1";
    config->value.console_agent_port = agent.port;
    config->value.console_pair_token = "0123456789ab";
    const ConsoleContext console{&runtime, config, make_console_link(), make_shared_locked<ConsoleStatus>(),
                                 [](std::string, std::string) {}};
    testing::internal::CaptureStderr();
    // Connecting succeeds even though the Agent's task is due to throw; the failure shows only
    // afterwards, as a lost connection.
    ASSERT_TRUE(testsupport::run_and_wait(runtime, console_connect(console)).ok());
    ConsoleStatus linked;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
        linked = testsupport::run_and_wait(runtime, console_status(console.link, console.status));
        if (!linked.connected || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    // The Console noticing the close and the Agent lowering its count happen in different tasks,
    // so each is waited for separately.
    const AgentServerStatus status =
        agent.wait_for([](const AgentServerStatus& s) { return s.connected_consoles == 0; });
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(linked.connected) << "the Agent left the connection open";
    EXPECT_EQ(status.connected_consoles, 0u);
    EXPECT_TRUE(status.listening);
    // The Console may say its part too; the Agent's line names the peer.
    const auto line = logged.find("[agent] client 127.0.0.1:");
    // Has to stop the test here: substr with npos would throw.
    ASSERT_NE(line, std::string::npos) << logged;
    // Cuts out the Agent's line, newline included, then drops everything before " ended", because
    // the client's port differs from run to run. Both offsets count from the start of that line.
    EXPECT_EQ(logged.substr(line, logged.find('\n', line) + 1 - line).substr(logged.substr(line).find(" ended")),
              " ended by an exception: fault in the console\n")
        << logged;
}

}  // namespace
