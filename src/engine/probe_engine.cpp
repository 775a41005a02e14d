// The measuring engine of the latency probe: one connected UDP socket, a paced send loop
// and a receive task on one strand, and the summaries of what came back.
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/probe.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {
// Operations awaited with this token hand back their error code in a tuple instead of throwing, so
// a cancelled wait is an ordinary value.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Shifts, unlike a memory copy, give the same byte order on any host: 0x0102 becomes 02 01
// followed by six zero bytes.
void put_u64_le(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64_le(const std::uint8_t* in) {
    std::uint64_t v = 0;
    // Each byte is widened before the shift; on a plain int, shifts of 32 and more would be
    // undefined.
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[i]} << (8 * i);
    return v;
}

std::uint64_t monotonic_ns(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

std::uint64_t whole_ms(Clock::duration d) {
    // Truncates, so 1,999 µs is 1 ms, and holds a negative span at 0 before the cast could turn it
    // into a huge number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// Errors after which the socket still works: an ICMP message for an earlier datagram (the
// echo port briefly closed, a route gone for a moment), an interruption, a full buffer.
bool transient_receive_error(const boost::system::error_code& ec) {
    // The values below are errno numbers and mean that only in the system category; other
    // categories may reuse the same integers.
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EINTR:
        case EAGAIN:
        case ENOBUFS:
            return true;
        // The cancellation by the deadline timer lands here too (ECANCELED), which is what ends
        // the receive loop.
        default:
            return false;
    }
}

// The statistics of an unbucketed run, filled as datagrams go and come.
struct WholeRun {
    LatencyHistogram histogram;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;

    void on_sent(Clock::time_point) { ++sent; }
    void on_echo(Clock::time_point, std::uint64_t round_trip_us) {
        histogram.record(round_trip_us);
        ++received;
    }
};

// The atomics make a bucket neither copyable nor movable, so the vector that holds it must be made
// at its final size.
struct Bucket {
    LatencyHistogram histogram;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
};

// A bucketed run: a datagram counts in the bucket of the moment it was sent, an echo in
// the bucket of the moment it arrived; what comes after the last bucket counts in it.
struct BucketedRun {
    Clock::time_point start;
    Clock::duration bucket;
    std::vector<Bucket> buckets;

    BucketedRun(Clock::time_point s, Clock::duration b, std::size_t n) : start(s), bucket(b), buckets(n) {}

    // Whole buckets since the start, clamped at both ends. With six buckets of 5 min, a datagram
    // at 12 min goes to index 2, and an echo 100 ms after the end gives index 6 and is put in 5.
    // The vector must not be empty, or `size() - 1` would wrap; probe_measure_bucketed asks for at
    // least one.
    Bucket& at(Clock::time_point t) {
        const auto index = static_cast<std::size_t>(std::max<Clock::rep>(0, (t - start) / bucket));
        return buckets[std::min(index, buckets.size() - 1)];
    }
    void on_sent(Clock::time_point t) { at(t).sent.fetch_add(1, std::memory_order_relaxed); }
    void on_echo(Clock::time_point t, std::uint64_t round_trip_us) {
        Bucket& b = at(t);
        b.histogram.record(round_trip_us);
        b.received.fetch_add(1, std::memory_order_relaxed);
    }
};

struct Schedule {
    Clock::time_point start;
    Clock::time_point end;
    Clock::time_point receive_deadline;
    Clock::duration interval;
};

template <class Run>
asio::awaitable<void> send_loop(udp::socket& socket, Schedule schedule, Run& run) {
    asio::steady_timer pace(socket.get_executor());
    std::array<std::uint8_t, probe_datagram_bytes> datagram{};
    std::uint64_t sequence = 0;
    while (Clock::now() < schedule.end) {
        put_u64_le(datagram.data(), sequence);
        put_u64_le(datagram.data() + 8, monotonic_ns(Clock::now()));
        // The socket is non-blocking: a full send buffer costs this datagram, never a wait.
        boost::system::error_code ec;
        const std::size_t n = socket.send(asio::buffer(datagram), 0, ec);
        // Only a datagram the system took whole counts as sent, so a local send failure does not
        // show up as loss.
        if (!ec && n == datagram.size()) run.on_sent(Clock::now());
        ++sequence;
        pace.expires_after(schedule.interval);
        auto [wait_ec] = co_await pace.async_wait(as_result);
        if (wait_ec) break;
    }
}

template <class Run>
asio::awaitable<void> receive_echoes(udp::socket& socket, Clock::time_point deadline, Run& run) {
    std::array<std::uint8_t, probe_receive_bytes> echo{};
    while (Clock::now() < deadline) {
        auto [ec, n] = co_await socket.async_receive(asio::buffer(echo), as_result);
        const Clock::time_point now = Clock::now();
        if (ec) {
            // An ICMP refusal for an earlier datagram surfaces on a later receive; leaving the
            // loop for it would make all further echoes count as lost.
            if (transient_receive_error(ec)) continue;
            break;  // cancelled at the deadline, or the socket is unusable
        }
        // A shorter datagram has no full send time, and the reused buffer would supply bytes of an
        // earlier echo in its place.
        if (n < probe_datagram_bytes) continue;
        const std::uint64_t sent_ns = get_u64_le(echo.data() + 8);
        const std::uint64_t now_ns = monotonic_ns(now);
        // A send time at or after now cannot be a round trip, and the unsigned subtraction below
        // would wrap.
        if (now_ns <= sent_ns) continue;
        // Nanoseconds to whole µs: 1,234,567 gives 1,234, while 850 gives 0 and is raised to 1,
        // where the histogram's range starts.
        run.on_echo(now, std::max<std::uint64_t>(1, (now_ns - sent_ns) / 1000));
    }
}

// The receive task: echoes until the deadline, whose timer cancels the wait for one.
template <class Run>
asio::awaitable<void> probe_receive(udp::socket& socket, Clock::time_point deadline, Run& run) {
    asio::steady_timer limit(socket.get_executor(), deadline);
    auto echoes = receive_echoes(socket, deadline, run);
    auto expiry = limit.async_wait(as_result);
    // The loop tests its deadline only between datagrams, so on a silent socket this timer is what
    // ends it. `||` cancels the side still waiting and returns once both have ended, so neither
    // touches the socket or `run` afterwards.
    auto first = std::move(echoes) || std::move(expiry);
    co_await std::move(first);
}

struct Measured {
    std::string error;  // empty when the run went through
    Clock::time_point joined;
};

// Both tasks on the socket's strand, so the histograms need no lock.
template <class Run>
asio::awaitable<Measured> measure_on_strand(udp::socket& socket, Schedule schedule, Run& run) {
    Measured out;
    try {
        auto sending = send_loop(socket, schedule, run);
        auto receiving = probe_receive(socket, schedule.receive_deadline, run);
        // `&&` completes when both are done, normally at the receive deadline; an exception in one
        // cancels the other and lands in the catch below.
        auto both = std::move(sending) && std::move(receiving);
        co_await std::move(both);
    } catch (const std::exception& e) {
        out.error = std::string("recv join: ") + e.what();
    }
    out.joined = Clock::now();
    co_return out;
}

Status check_run(std::uint32_t rate_pps, std::chrono::milliseconds duration) {
    if (rate_pps == 0) return error("rate_pps must be > 0");
    if (duration.count() <= 0) return error("duration must be > 0");
    return success();
}

// The wildcard address and port 0 of the target's family let the system choose the source.
// Connecting a UDP socket sends nothing: it fixes the peer, so datagrams from other senders are
// not delivered and ICMP errors are reported on the socket.
Status open_probe_socket(udp::socket& socket, const udp::endpoint& target) {
    boost::system::error_code ec;
    const udp::endpoint local(target.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                                       : udp::endpoint(asio::ip::address_v4::any(), 0));
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) return error("bind: " + ec.message());
    socket.connect(target, ec);
    if (ec) return error("connect: " + ec.message());
    // A blocking send in send_loop would hold the strand and delay the receive task, which would
    // lengthen the measured round trips.
    socket.non_blocking(true, ec);
    if (ec) return error("connect: " + ec.message());
    return success();
}

Schedule schedule_from(Clock::time_point start, std::uint32_t rate_pps, std::chrono::milliseconds duration) {
    const auto end = start + duration;
    // A rate of 200 gives 5,000,000 ns between sends, the commands' top rate of 100,000 gives
    // 10,000 ns. A rate of 0 must be refused before this division, as check_run does.
    return {start, end, end + probe_receive_tail, std::chrono::nanoseconds(1'000'000'000 / rate_pps)};
}

template <class Run>
asio::awaitable<Measured> run_measurement(udp::socket& socket, Schedule schedule, Run& run) {
    // The tasks run on the socket's executor, the strand, while the caller waits for them; that
    // wait is what keeps the socket and `run` alive for both.
    co_return co_await asio::co_spawn(socket.get_executor(), measure_on_strand(socket, schedule, run),
                                      asio::use_awaitable);
}
}  // namespace

Result<LatencyHistogram> new_probe_histogram() {
    try {
        return LatencyHistogram{};
    } catch (const std::bad_alloc& e) {
        return error(e.what());
    }
}

ProbeSummary probe_summary(std::uint64_t sent, std::uint64_t received, const LatencyHistogram& histogram,
                           std::uint64_t duration_ms, std::uint32_t rate_pps) {
    ProbeSummary s;
    s.sent = sent;
    s.received = received;
    s.lost = received >= sent ? 0 : sent - received;
    // 1,000 sent and 990 back give 0.01; with nothing sent the ratio is 0 instead of a division by
    // zero.
    s.loss_ratio = sent == 0 ? 0.0 : 1.0 - static_cast<double>(received) / static_cast<double>(sent);
    s.count = histogram.total_count();
    s.mean_us = static_cast<std::uint64_t>(histogram.mean());
    s.min_us = histogram.min();
    s.max_us = histogram.max();
    s.p50_us = histogram.value_at_quantile(0.5);
    s.p95_us = histogram.value_at_quantile(0.95);
    s.p99_us = histogram.value_at_quantile(0.99);
    s.p99_9_us = histogram.value_at_quantile(0.999);
    s.duration_ms = duration_ms;
    s.rate_pps = rate_pps;
    return s;
}

asio::awaitable<Result<ProbeSummary>> probe_measure(udp::endpoint target, std::uint32_t rate_pps,
                                                    std::chrono::milliseconds duration) {
    if (auto checked = check_run(rate_pps, duration); !checked) co_return checked.take_error();
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(asio::make_strand(executor));
    if (auto opened = open_probe_socket(socket, target); !opened) co_return opened.take_error();
    std::unique_ptr<WholeRun> run;
    try {
        run = std::make_unique<WholeRun>();
    } catch (const std::bad_alloc& e) {
        co_return error(std::string("histogram init: ") + e.what());
    }

    const Schedule schedule = schedule_from(Clock::now(), rate_pps, duration);
    const Measured measured = co_await run_measurement(socket, schedule, *run);
    if (!measured.error.empty()) co_return error(measured.error);
    // The measured time includes the receive tail, so a 5 s run reports about 5,200 ms.
    co_return probe_summary(run->sent, run->received, run->histogram, whole_ms(measured.joined - schedule.start),
                            rate_pps);
}

asio::awaitable<Result<BucketedSummary>> probe_measure_bucketed(udp::endpoint target, std::uint32_t rate_pps,
                                                                std::chrono::milliseconds duration,
                                                                std::chrono::milliseconds bucket) {
    if (auto checked = check_run(rate_pps, duration); !checked) co_return checked.take_error();
    if (bucket.count() <= 0) co_return error("bucket_duration must be > 0");
    // Rounds up, so a remainder gets its own bucket: 700 ms in 300 ms buckets gives (700 + 299) /
    // 300 = 3. The limit is tested before the histograms are allocated.
    const std::uint64_t n = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>((duration.count() + bucket.count() - 1) / bucket.count()));
    if (n > probe_max_buckets)
        co_return error("bucket count: " + std::to_string(n) + " is above the limit of " +
                        std::to_string(probe_max_buckets));

    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(asio::make_strand(executor));
    if (auto opened = open_probe_socket(socket, target); !opened) co_return opened.take_error();
    std::unique_ptr<BucketedRun> run;
    try {
        run = std::make_unique<BucketedRun>(Clock::time_point{}, bucket, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc& e) {
        co_return error(std::string("histogram init: ") + e.what());
    }
    // The run starts once its histograms are made.
    const Schedule schedule = schedule_from(Clock::now(), rate_pps, duration);
    // Must be set before the first datagram: at() measures from here, and the constructor was
    // given only the clock's epoch.
    run->start = schedule.start;

    const Measured measured = co_await run_measurement(socket, schedule, *run);
    if (!measured.error.empty()) co_return error(measured.error);

    auto overall = new_probe_histogram();
    if (!overall) co_return error("overall init: " + overall.error());
    BucketedSummary out;
    out.bucket_ms = static_cast<std::uint64_t>(bucket.count());
    out.buckets.reserve(run->buckets.size());
    std::uint64_t sent = 0, received = 0;
    for (const Bucket& b : run->buckets) {
        const std::uint64_t bs = b.sent.load(), br = b.received.load();
        out.buckets.push_back(probe_summary(bs, br, b.histogram, out.bucket_ms, rate_pps));
        // Percentiles of buckets cannot be averaged into those of the run, so the overall ones
        // come from the merged histogram.
        overall->add(b.histogram);
        sent += bs;
        received += br;
    }
    out.overall = probe_summary(sent, received, *overall, whole_ms(measured.joined - schedule.start), rate_pps);
    co_return out;
}
