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
// (the lookup pool's)
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

// Threads for blocking calls that may take long or never return: a job starts at once on
// an idle thread, or on a new one while fewer than the limit exist; beyond that it is
// refused, so no job ever waits behind another.
class GrowingPool {
public:
    explicit GrowingPool(std::size_t max_threads);
    ~GrowingPool();
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    // Starts `job` on a thread of its own; false when every one of the limit is busy.
    bool try_run(std::function<void()> job);
    std::size_t max_threads() const { return max_threads_; }

    // Refuses new jobs, drops those not yet started and waits for the running ones.
    void stop();

private:
    void serve();

    const std::size_t max_threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queued_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Beside the workers and the pool for blocking reads, the runtime keeps a growing pool for
// blocking calls that may hang (name lookups).
class Runtime {
public:
    // Threads of the lookup pool at most.
    static constexpr std::size_t max_lookup_threads = 64;

    explicit Runtime(unsigned workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
    // For short blocking work (reading a file under /sys) that must not hold a worker.
    boost::asio::thread_pool& blocking() { return blocking_; }
    // For blocking calls that may hang (getaddrinfo): none waits for another.
    GrowingPool& lookups() { return lookups_; }

    // The runtime whose io_context runs `executor`, or none.
    static Runtime* of(const boost::asio::any_io_executor& executor);

    // Stops the workers and waits for them (tests; the program itself never stops it).
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    GrowingPool lookups_{max_lookup_threads};
    std::vector<std::thread> threads_;
};
