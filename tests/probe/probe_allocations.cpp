// Heap allocations of whole probe runs, counted by a replaced global operator new: a run
// twice as long must not allocate more, since nothing is allocated per datagram. A binary
// of its own, so that no other test shares the replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "engine/probe.hpp"
#include "probe/test_echo.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};

void* counted(std::size_t n, std::size_t alignment = 0) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                                                    : std::malloc(n);
    return p;
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = counted(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = counted(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {
using namespace std::chrono_literals;

struct Counted {
    std::uint64_t allocations = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

Counted counted_run(Runtime& runtime, std::uint16_t port, std::chrono::milliseconds duration) {
    const boost::asio::ip::udp::endpoint target(boost::asio::ip::address_v4::loopback(), port);
    auto measured = [](boost::asio::awaitable<Result<ProbeSummary>> run)
        -> boost::asio::awaitable<std::optional<Result<ProbeSummary>>> { co_return co_await std::move(run); };
    const std::uint64_t before = allocations.load();
    auto summary =
        *boost::asio::co_spawn(runtime.executor(), measured(probe_measure(target, 2000, duration)), boost::asio::use_future)
             .get();
    const std::uint64_t after = allocations.load();
    EXPECT_TRUE(summary.ok()) << (summary ? "" : summary.error());
    return {after - before, summary ? summary->sent : 0, summary ? summary->received : 0};
}

TEST(ProbeAllocations, NothingPerDatagram) {
    Runtime runtime{2};
    probe_test::TestEcho echo;
    counted_run(runtime, echo.port(), 200ms);  // the workers' first uses of their caches
    // About 2,000 and 4,000 datagrams.
    const Counted shorter = counted_run(runtime, echo.port(), 1000ms);
    const Counted longer = counted_run(runtime, echo.port(), 2000ms);
    ASSERT_GE(longer.sent, shorter.sent + 500) << "the two runs must differ in datagrams to tell anything";
    EXPECT_GT(longer.received, shorter.received);
    constexpr std::uint64_t slack = 16;
    EXPECT_LE(longer.allocations, shorter.allocations + slack)
        << shorter.allocations << " allocations for " << shorter.sent << " datagrams, " << longer.allocations
        << " for " << longer.sent;
}

}  // namespace
