// The link's continuation token: an operation that completes at once waits for the handler
// that started it and then runs on the same worker, and a coroutine on a strand resumes
// inside that strand with the operation's own results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "link/link_detail.hpp"

namespace {

namespace asio = boost::asio;
using local_socket = asio::local::stream_protocol::socket;
using boost::system::error_code;

// An io_context run by `n` threads for the life of the object.
struct Workers {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::jthread> threads;
    explicit Workers(int n) {
        for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Workers() {
        work.reset();
        io.stop();
    }
};

// Waits up to `limit` for `flag`; whether it was set.
bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return flag.load();
}

struct WriteSeen {
    bool ran_while_starter_waited = false;
    bool same_thread = false;
    std::size_t bytes = 0;
};

// From a handler on a runtime of four workers: a write that completes at once (a few bytes
// into an empty socket), then the handler waits a while for the completion to have run.
template <class MakeToken>
WriteSeen write_from_a_handler(MakeToken make_token, std::chrono::milliseconds wait) {
    Workers workers(4);
    local_socket a(workers.io), b(workers.io);
    asio::local::connect_pair(a, b);
    std::atomic<bool> done{false}, starter_returned{false};
    std::thread::id started_on, completed_on;
    bool early = false;
    std::size_t bytes = 0;
    asio::post(workers.io, [&] {
        started_on = std::this_thread::get_id();
        asio::async_write(a, asio::buffer("ping", 4), make_token([&](error_code, std::size_t n) {
                              completed_on = std::this_thread::get_id();
                              bytes = n;
                              done = true;
                          }));
        early = wait_for(done, wait);
        starter_returned = true;
    });
    wait_for(starter_returned, std::chrono::seconds(60));
    wait_for(done, std::chrono::seconds(20));
    return WriteSeen{early, started_on == completed_on, bytes};
}

TEST(ContinuationToken, ImmediateCompletionWaitsForTheStartingHandler) {
    // Without the mark an idle worker is woken and runs the completion while the starter
    // still waits; with it the completion runs after the starter returns, on its thread.
    const auto plain = [](auto handler) { return handler; };
    const auto marked = [](auto handler) { return link_detail::as_continuation(handler); };
    const WriteSeen unmarked = write_from_a_handler(plain, std::chrono::seconds(20));
    EXPECT_TRUE(unmarked.ran_while_starter_waited);
    EXPECT_EQ(unmarked.bytes, 4u);
    const WriteSeen continuing = write_from_a_handler(marked, std::chrono::milliseconds(300));
    EXPECT_FALSE(continuing.ran_while_starter_waited);
    EXPECT_TRUE(continuing.same_thread);
    EXPECT_EQ(continuing.bytes, 4u);
}

TEST(ContinuationToken, CoroutineResumesInItsStrandWithTheResults) {
    Workers workers(4);
    local_socket a(workers.io), b(workers.io);
    asio::local::connect_pair(a, b);
    auto strand = asio::make_strand(workers.io);
    constexpr auto token = link_detail::as_result_continuing;
    auto exchange = [&]() -> asio::awaitable<int> {
        int inside = 0;
        char got[5] = {};
        for (int i = 0; i < 200; ++i) {
            auto [wec, wn] = co_await asio::async_write(a, asio::buffer("ping", 4), token);
            EXPECT_FALSE(wec);
            EXPECT_EQ(wn, 4u);
            inside += strand.running_in_this_thread();
            auto [rec, rn] = co_await asio::async_read(b, asio::buffer(got, 4), token);
            EXPECT_FALSE(rec);
            EXPECT_EQ(std::string(got, rn), "ping");
            inside += strand.running_in_this_thread();
        }
        b.close();
        auto [eec, en] = co_await asio::async_read(a, asio::buffer(got, 1), token);
        EXPECT_EQ(eec, asio::error::eof);
        EXPECT_EQ(en, 0u);
        co_return inside;
    };
    EXPECT_EQ(asio::co_spawn(strand, exchange(), asio::use_future).get(), 400);
}

}  // namespace
