#pragma once
// The one async runtime: a single io_context run by one worker thread per processor,
// and a small pool for blocking reads. Every command and long-running task is a
// coroutine spawned on it.
//
// Coroutines under GCC 12 (checked with the address sanitizer): `co_return error(...)` and
// `co_return f(co_await g())` are fine. A temporary closure or aggregate in a full-expression
// that also holds a `co_await` is a use-after-free or a double free: `Step{v, co_await r()}`,
// or a capturing lambda given as a temporary to `co_spawn(co_await this_coro::executor, ...)`.
// A braced list inside a call under `co_await` does not compile ("array used as
// initializer"). So: name such values as locals before the statement that awaits, and build
// argument lists before the `co_await`. tests/lint checks src/ for both forms.
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

class Runtime {
public:
    explicit Runtime(unsigned workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
    // For short blocking work (reading a file under /sys) that must not hold a worker.
    boost::asio::thread_pool& blocking() { return blocking_; }

    // Stops the workers and waits for them (tests; the program itself never stops it).
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};
