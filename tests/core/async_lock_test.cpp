/*
 * Drives AsyncRwLock from coroutines on a multi-threaded Runtime and checks its queue order and
 * its exclusion. The first test builds a queue by hand and reads the order of entry from a log
 * that has its own mutex. The second sends 200 coroutines through a Locked<int>, with guards held
 * across a timer wait so that stays inside the lock overlap. Futures bring completion, or a thrown
 * exception, back to the test thread.
 */
#include "core/async_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace {

namespace asio = boost::asio;

TEST(AsyncRwLock, ServesWaitersInArrivalOrderSoWritersAreNotStarved) {
    Runtime runtime(4);
    AsyncRwLock lock;
    std::mutex log_lock;
    std::vector<std::string> log;
    const auto note = [&](std::string s) {
        std::lock_guard l(log_lock);
        log.push_back(std::move(s));
    };

    // A reader holds the lock; then a writer queues; then another reader arrives. The late
    // reader must wait behind the writer even though a reader holds the lock.
    auto first = asio::co_spawn(runtime.executor(), lock.read(), asio::use_future).get();
    std::promise<void> writer_queued;
    auto writer = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            auto g = co_await lock.write();
            note("writer");
        },
        asio::use_future);
    // Give the writer time to queue; ordering, not timing, is what is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto late_reader = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            auto g = co_await lock.read();
            note("late reader");
        },
        asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard l(log_lock);
        EXPECT_TRUE(log.empty());
    }
    // The guard came back through the future, so the test thread has held the read lock until now.
    // Waiting for the writer before this release would block forever.
    first.release();
    writer.get();
    late_reader.get();
    EXPECT_EQ(log, (std::vector<std::string>{"writer", "late reader"}));
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
    Runtime runtime(8);
    Locked<int> counter(0);
    std::atomic<int> readers_inside{0}, most_readers{0};
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 200; ++i) {
        tasks.push_back(asio::co_spawn(
            runtime.executor(),
            [&, i]() -> asio::awaitable<void> {
                if (i % 4 == 0) {
                    auto g = co_await counter.lock.write();
                    // The old value is kept across the wait. Two writers inside together would
                    // both read, say, 7 and both store 8, and the total would end below 50.
                    int v = counter.value;
                    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(100));
                    co_await t.async_wait(asio::use_awaitable);
                    counter.value = v + 1;  // a lost update would show in the total
                } else {
                    auto g = co_await counter.lock.read();
                    int now = ++readers_inside;
                    int seen = most_readers.load();
                    // A failed exchange reloads seen, so the loop ends once now is stored or a
                    // peak at least as high is found.
                    while (now > seen && !most_readers.compare_exchange_weak(seen, now)) {
                    }
                    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(100));
                    co_await t.async_wait(asio::use_awaitable);
                    --readers_inside;
                }
            },
            asio::use_future));
    }
    for (auto& t : tasks) t.get();
    // i % 4 == 0 makes 50 of the 200 tasks writers. The value is read without the lock because the
    // tasks are done.
    EXPECT_EQ(counter.value, 50);
    EXPECT_GT(most_readers.load(), 1);
}

}  // namespace
