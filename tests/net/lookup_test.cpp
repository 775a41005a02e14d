// lookup_host: numeric addresses parsed, names on threads of their own, each abandoned at
// its caller's deadline; against a name server that holds every query.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/lookup.hpp"
#include "core/runtime.hpp"
#include "support/held_name_server.hpp"

namespace {

using namespace std::chrono_literals;
using Addresses = std::vector<boost::asio::ip::address>;
using testsupport::HeldNameServer;

std::future<std::optional<Result<Addresses>>> start_lookup(Runtime& runtime, std::string host,
                                                           std::chrono::milliseconds deadline) {
    auto wrapped = [](Runtime& rt, std::string h,
                      std::chrono::milliseconds d) -> boost::asio::awaitable<std::optional<Result<Addresses>>> {
        co_return co_await lookup_host(rt, std::move(h), d);
    };
    return boost::asio::co_spawn(runtime.executor(), wrapped(runtime, std::move(host), deadline),
                                 boost::asio::use_future);
}

Result<Addresses> lookup(Runtime& runtime, std::string host, std::chrono::milliseconds deadline = 10s) {
    return *start_lookup(runtime, std::move(host), deadline).get();
}

std::string texts(const Result<Addresses>& r) {
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& a : r.value()) out += (out.empty() ? "" : " ") + a.to_string();
    return out;
}

// Holds every thread of the lookup pool until released.
class FullPool {
public:
    explicit FullPool(GrowingPool& pool) {
        for (std::size_t i = 0; i < pool.max_threads(); ++i)
            taken_ += pool.try_run([this] {
                std::unique_lock l(lock_);
                free_.wait(l, [this] { return released_; });
            });
    }
    ~FullPool() {
        {
            std::lock_guard l(lock_);
            released_ = true;
        }
        free_.notify_all();
    }
    std::size_t taken() const { return taken_; }

private:
    std::mutex lock_;
    std::condition_variable free_;
    bool released_ = false;
    std::size_t taken_ = 0;
};

class Lookup : public ::testing::Test {
protected:
    Runtime runtime{2};
};

TEST_F(Lookup, NumericAddressesAreParsedNeverLookedUp) {
    HeldNameServer names;
    if (!names.ready()) GTEST_SKIP() << "cannot put a private resolv.conf in place";
    FullPool full(runtime.lookups());
    ASSERT_EQ(full.taken(), Runtime::max_lookup_threads);
    struct Case {
        const char* host;
        const char* expected;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        // an IPv6 address in brackets, as a URL and the Agent's own address text write it
        {"[::1]", "::1"},
        {"[0:0:0:0:0:0:0:1]", "::1"},
        // not numeric for inet_pton: a name, and every lookup thread is taken
        {"127.1", "error: too many name lookups at once — try again shortly"},
        {"[127.0.0.1]", "error: too many name lookups at once — try again shortly"},
        {"[::1", "error: too many name lookups at once — try again shortly"},
        {"::1]", "error: too many name lookups at once — try again shortly"},
        {"receiver.test", "error: too many name lookups at once — try again shortly"},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(lookup(runtime, c.host)), c.expected) << c.host;
    names.collect(0);
    EXPECT_EQ(names.queries(), 0u);
}

// One lookup hangs; another name is asked for at once, beside it, and the caller that gave
// a short deadline gets its answer at that deadline while the first still waits.
TEST_F(Lookup, AHungLookupHoldsNoOther) {
    HeldNameServer names;
    if (!names.ready()) GTEST_SKIP() << "cannot put a private resolv.conf in place";
    auto hung = start_lookup(runtime, "hung.test", 120s);
    ASSERT_TRUE(names.wait_for_name("hung.test"));

    // From the hosts file, by a lookup of its own.
    EXPECT_NE(texts(lookup(runtime, "localhost")).find("127.0.0.1"), std::string::npos);
    auto second = start_lookup(runtime, "second.test", 300ms);
    EXPECT_TRUE(names.wait_for_name("second.test"));
    EXPECT_EQ(texts(*second.get()), "error: name lookup timed out");
    EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout) << "the first lookup was not held";

    // Answered, the first lookup ends with the system's text.
    names.answer_all();
    while (hung.wait_for(50ms) != std::future_status::ready) names.answer_all(), names.collect(0);
    EXPECT_EQ(texts(*hung.get()), "error: Name or service not known");
    names.release();
}

}  // namespace
