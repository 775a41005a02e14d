#pragma once
// The one async runtime: a single io_context run by one worker thread per processor,
// and a small pool for blocking reads. Every command and long-running task is a
// coroutine spawned on it.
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
