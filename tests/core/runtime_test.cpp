// The runtime's growing pool for blocking calls, and finding the runtime of an executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "core/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Jobs that run until opened, and count how many are running.
class Gate {
public:
    void pass() {
        std::unique_lock l(lock_);
        ++running_;
        changed_.notify_all();
        changed_.wait(l, [this] { return open_; });
        --running_;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard l(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (with a bound that only keeps a broken run from hanging) for `n` running jobs.
    bool running(int n) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, 20s, [&] { return running_ == n; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
    bool open_ = false;
};

TEST(GrowingPool, EveryJobStartsAtOnceUpToTheLimit) {
    GrowingPool pool(3);
    Gate gate;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.try_run([&] { gate.pass(); }));
    // All three run at the same time: none waits for a thread another holds.
    EXPECT_TRUE(gate.running(3));
    EXPECT_FALSE(pool.try_run([] {}));
    gate.open();
    EXPECT_TRUE(gate.running(0));
    // Threads freed take new jobs again.
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        // A finished job's thread may still be on its way back to idle.
        while (!pool.try_run([&] { ++ran; })) std::this_thread::yield();
    }
    for (int i = 0; i < 2000 && ran.load() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran.load(), 3);
    pool.stop();
    EXPECT_FALSE(pool.try_run([] {}));
}

TEST(RuntimeOf, FindsTheRuntimeOfItsExecutors) {
    Runtime runtime(1);
    EXPECT_EQ(Runtime::of(runtime.executor()), &runtime);
    EXPECT_EQ(Runtime::of(boost::asio::make_strand(runtime.executor())), &runtime);
    boost::asio::io_context other;
    EXPECT_EQ(Runtime::of(other.get_executor()), nullptr);
}

}  // namespace
