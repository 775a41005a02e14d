// A long-lived task that throws leaves a line on standard error and a call to its owner.
#include "core/task_failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;

asio::awaitable<void> throws_runtime_error() {
    throw std::runtime_error("accept: Too many open files");
    // The unreachable co_return makes this function a coroutine. Without it the throw would happen
    // in the plain call, while co_spawn's argument is still being built, and no completion handler
    // would see it.
    co_return;
}
// An int carries no what() text, so the report has to fall back on a fixed one.
asio::awaitable<void> throws_a_number() {
    throw 7;
    co_return;
}
asio::awaitable<void> returns() { co_return; }
// A task with a value completes with an exception pointer and an int, a void one with the pointer
// alone; the same report object must accept both calls.
asio::awaitable<int> throws_with_a_value() {
    throw std::logic_error("no reader");
    co_return 1;
}
asio::awaitable<int> returns_a_value() { co_return 1; }

TEST(ReportFailure, AThrowingTaskIsLoggedAndItsOwnerTold) {
    struct Case {
        const char* name;
        std::function<void(asio::io_context&, FailureReport)> spawn;
        std::optional<std::string> told;  // what the owner hears; none: not called
    } cases[] = {
        {"std::exception", [](auto& io, auto r) { asio::co_spawn(io, throws_runtime_error(), r); },
         "accept: Too many open files"},
        {"anything else", [](auto& io, auto r) { asio::co_spawn(io, throws_a_number(), r); }, "unknown exception"},
        {"with a value", [](auto& io, auto r) { asio::co_spawn(io, throws_with_a_value(), r); }, "no reader"},
        {"returns", [](auto& io, auto r) { asio::co_spawn(io, returns(), r); }, std::nullopt},
        {"returns a value", [](auto& io, auto r) { asio::co_spawn(io, returns_a_value(), r); }, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> told;
        asio::io_context io;
        // Spawning only queues the task: its body runs, and throws, inside io.run(), so the
        // capture can start after this line.
        c.spawn(io, report_failure("[test] server", [&](const std::string& text) { told = text; }));
        testing::internal::CaptureStderr();
        io.run();
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, c.told) << c.name;
        // c.told is read only when set. For a task that returns, the capture must be empty, so a
        // stray line fails too.
        EXPECT_EQ(logged, c.told ? "[test] server ended by an exception: " + *c.told + "\n" : "") << c.name;
    }
}

TEST(ReportFailure, WithoutAnOwnerOnlyTheLineIsLeft) {
    asio::io_context io;
    // With no callback given, io.run() must still return normally; an exception leaving it would
    // fail the test.
    asio::co_spawn(io, throws_with_a_value(), report_failure("[runner] clean-up after a child run"));
    testing::internal::CaptureStderr();
    io.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[runner] clean-up after a child run ended by an exception: no reader\n");
}

}  // namespace
