// The measuring engine of the latency probe: one connected UDP socket and one task that
// sends at the asked pace and, between sends, takes the echoes waiting. The kernel stamps
// each echo as it arrives, so reading it a little later changes no round trip; one wake-up
// per datagram is all the probe costs.
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_datagram_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "core/sockets.hpp"
#include "engine/probe.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
// The measuring task is typed on the executor it runs on, so that no completion wraps it
// anew: with the runtime's own io_context nothing is allocated per datagram.
template <class Executor>
struct On {
    using Socket = asio::basic_datagram_socket<udp, Executor>;
    using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;
    template <class T>
    using Task = asio::awaitable<T, Executor>;
    static constexpr auto use_awaitable = asio::use_awaitable_t<Executor>{};
    static constexpr auto as_result = asio::as_tuple(use_awaitable);
};

// Echoes read at most per wake-up, so that a flood cannot hold the sender back.
constexpr int echoes_per_read = 1024;
// A sender that never has to wait still lets the other tasks of its worker run this often.
constexpr auto longest_without_yield = 1ms;
// In the receive tail, waiting echoes are read at least this often.
constexpr auto tail_read_every = 1ms;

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
bool transient_receive_error(int err) {
    switch (err) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EINTR:
        case EAGAIN:
        case ENOBUFS:
            return true;
        default:
            return false;
    }
}

// One run's or one bucket's counts and round trips.
struct Tally {
    LatencyHistogram histogram;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t duplicates = 0;

    // A round trip beyond the histogram's range is recorded at its top, so that the count
    // stays that of the echoes received and the maximum shows it.
    void on_echo(std::uint64_t round_trip_us) {
        histogram.record(std::min(round_trip_us, LatencyHistogram::highest_value));
        ++received;
    }
};

// An unbucketed run.
struct WholeRun {
    Tally tally;

    void on_try(std::uint64_t, Clock::time_point, bool went_out) { tally.sent += went_out ? 1 : 0; }
    Tally& of(std::uint64_t) { return tally; }
};

// A bucketed run: a datagram counts in the bucket of the moment it was sent, and so do its
// echo and round trip; sending after the last bucket counts in it. Sequence numbers rise
// with time, so each bucket is known by the first sequence number tried in it.
struct BucketedRun {
    Clock::time_point start;
    Clock::duration bucket;
    std::vector<Tally> buckets;
    // first_sequence[k]: the first sequence number tried in bucket k or later (a bucket
    // without a try starts where the next one does); none beyond the latest bucket tried.
    std::vector<std::uint64_t> first_sequence;
    std::size_t latest = 0;
    bool any_try = false;

    BucketedRun(Clock::duration b, std::size_t n) : bucket(b), buckets(n), first_sequence(n, 0) {}

    std::size_t index_at(Clock::time_point t) const {
        const auto index = static_cast<std::size_t>(std::max<Clock::rep>(0, (t - start) / bucket));
        return std::min(index, buckets.size() - 1);
    }
    void on_try(std::uint64_t sequence, Clock::time_point t, bool went_out) {
        const std::size_t k = index_at(t);
        if (!any_try) {
            std::fill(first_sequence.begin(), first_sequence.begin() + static_cast<std::ptrdiff_t>(k) + 1, sequence);
            any_try = true;
        } else {
            for (std::size_t i = latest + 1; i <= k; ++i) first_sequence[i] = sequence;
        }
        latest = std::max(latest, k);
        if (went_out) ++buckets[k].sent;
    }
    // The bucket a sequence number was tried in (one that was tried: the caller checks).
    Tally& of(std::uint64_t sequence) {
        const auto end = first_sequence.begin() + static_cast<std::ptrdiff_t>(latest) + 1;
        const auto after = std::upper_bound(first_sequence.begin(), end, sequence);
        const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (after - first_sequence.begin()) - 1));
        return buckets[k];
    }
};

struct Schedule {
    Clock::time_point start;
    Clock::time_point end;
    Clock::time_point receive_deadline;
    Clock::duration interval;
};

// One received datagram and when it arrived. The kernel stamps a datagram as it arrives
// (on the wall clock); that moment, moved onto the monotonic clock, is the end of the round
// trip, so when the task reads it does not count in it. Without a usable stamp (none given,
// or the wall clock stepped meanwhile) the moment of reading stands in, which can be as late
// as the next send.
class EchoReader {
public:
    explicit EchoReader(int fd) : fd_(fd) {
        iov_.iov_base = data_.data();
        iov_.iov_len = data_.size();
    }

    // The next datagram waiting: its length, or the errno that stopped the read (EAGAIN when
    // nothing waits).
    std::variant<std::size_t, int> read() {
        msg_ = {};
        msg_.msg_iov = &iov_;
        msg_.msg_iovlen = 1;
        msg_.msg_control = control_;
        msg_.msg_controllen = sizeof control_;
        const ssize_t n = ::recvmsg(fd_, &msg_, MSG_DONTWAIT);
        if (n < 0) return errno;
        return static_cast<std::size_t>(n);
    }

    const std::uint8_t* data() const { return data_.data(); }

    // When the datagram just read arrived, on the monotonic clock: never before it truly
    // arrived (the wall clock is read first, so the gap between the two readings can only
    // make it later), never before `sent_ns`, never after now.
    Clock::time_point arrival(std::uint64_t sent_ns) const {
        const timespec* stamp = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg_); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg_), c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
        timespec wall{};
        if (stamp) ::clock_gettime(CLOCK_REALTIME, &wall);
        const Clock::time_point now = Clock::now();
        if (!stamp) return now;
        const std::int64_t waited_ns = (std::int64_t(wall.tv_sec) - stamp->tv_sec) * 1'000'000'000 +
                                       (std::int64_t(wall.tv_nsec) - stamp->tv_nsec);
        const std::uint64_t now_ns = monotonic_ns(now);
        if (waited_ns < 0 || now_ns <= sent_ns || std::uint64_t(waited_ns) >= now_ns - sent_ns) return now;
        return now - std::chrono::nanoseconds(waited_ns);
    }

private:
    int fd_;
    std::array<std::uint8_t, probe_receive_bytes> data_{};
    iovec iov_{};
    msghdr msg_{};
    alignas(cmsghdr) unsigned char control_[CMSG_SPACE(sizeof(timespec)) * 2]{};
};

// The echoes waiting now, each counted once. False once the socket is unusable.
template <class Run>
bool take_echoes(EchoReader& reader, EchoWindow& window, Clock::time_point deadline, Run& run) {
    for (int n = 0; n < echoes_per_read; ++n) {
        const auto got = reader.read();
        if (const int* err = std::get_if<int>(&got)) {
            if (*err == EAGAIN || *err == EWOULDBLOCK) return true;
            if (transient_receive_error(*err)) continue;
            return false;
        }
        if (std::get<std::size_t>(got) < probe_datagram_bytes) continue;
        const std::uint64_t sequence = get_u64_le(reader.data());
        const std::uint64_t sent_ns = get_u64_le(reader.data() + 8);
        const Clock::time_point arrived = reader.arrival(sent_ns);
        const std::uint64_t arrived_ns = monotonic_ns(arrived);
        if (arrived_ns <= sent_ns || arrived > deadline) continue;
        switch (window.take(sequence)) {
            case EchoWindow::Echo::first:
                run.of(sequence).on_echo(std::max<std::uint64_t>(1, (arrived_ns - sent_ns) / 1000));
                break;
            case EchoWindow::Echo::repeat:
                ++run.of(sequence).duplicates;
                break;
            case EchoWindow::Echo::too_old:
            case EchoWindow::Echo::never_sent:
                break;
        }
    }
    return true;
}

struct Measured {
    std::string error;  // empty when the run went through
    Clock::time_point sending_ended;
    Clock::time_point joined;
};

// Sends until the end, taking echoes after each send, then takes echoes until the receive
// deadline.
template <class Executor, class Run>
typename On<Executor>::template Task<Measured> measure(typename On<Executor>::Socket& socket, Schedule schedule,
                                                       Run& run, EchoWindow& window) {
    using Timer = typename On<Executor>::Timer;
    constexpr auto as_result = On<Executor>::as_result;
    Measured out;
    try {
        Timer timer(socket.get_executor());
        EchoReader reader(socket.native_handle());
        ProbePacer pacer(schedule.interval);
        std::array<std::uint8_t, probe_datagram_bytes> datagram{};
        bool receiving = true;
        Clock::time_point resumed = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= schedule.end) break;
            put_u64_le(datagram.data(), window.next());
            put_u64_le(datagram.data() + 8, monotonic_ns(now));
            // The socket is non-blocking: a full send buffer costs this datagram, never a wait.
            boost::system::error_code ec;
            const std::size_t n = socket.send(asio::buffer(datagram), 0, ec);
            const bool went_out = !ec && n == datagram.size();
            run.on_try(window.next(), Clock::now(), went_out);
            window.tried(went_out);
            pacer.sent(now);
            if (receiving) receiving = take_echoes(reader, window, schedule.receive_deadline, run);

            const Clock::time_point left_from = Clock::now();
            const Clock::time_point wake = pacer.next_wake(left_from);
            if (wake > left_from) {
                timer.expires_at(wake);
                auto [wait_ec] = co_await timer.async_wait(as_result);
                if (wait_ec) break;
                resumed = Clock::now();
                pacer.woke(wake, resumed);
            } else if (left_from - resumed >= longest_without_yield) {
                co_await asio::post(socket.get_executor(), On<Executor>::use_awaitable);
                resumed = Clock::now();
            }
        }
        out.sending_ended = Clock::now();
        // The receive tail: what arrives until the deadline, read at least every millisecond
        // (or every interval, when that is longer) so that the receive buffer never fills.
        const Clock::duration read_every = std::max<Clock::duration>(schedule.interval, tail_read_every);
        while (receiving) {
            receiving = take_echoes(reader, window, schedule.receive_deadline, run);
            const Clock::time_point now = Clock::now();
            if (now >= schedule.receive_deadline) break;
            timer.expires_at(std::min(schedule.receive_deadline, now + read_every));
            auto [wait_ec] = co_await timer.async_wait(as_result);
            if (wait_ec) break;
        }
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

template <class Socket>
Status open_probe_socket(Socket& socket, const udp::endpoint& target) {
    const udp::endpoint local(any_address_like(target.address()), 0);
    if (Status bound = open_bound(socket, local); !bound) return error("bind: " + bound.error());
    boost::system::error_code ec;
    socket.connect(target, ec);
    if (ec) return error("connect: " + ec.message());
    socket.non_blocking(true, ec);
    if (ec) return error("connect: " + ec.message());
    // Arrival stamps for the round trips; without them the moment of reading serves.
    const int on = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return success();
}

Schedule schedule_from(Clock::time_point start, std::uint32_t rate_pps, std::chrono::milliseconds duration) {
    const auto end = start + duration;
    // A rate of 200 gives 5,000,000 ns between sends, the commands' top rate of 100,000 gives
    // 10,000 ns. A rate of 0 must be refused before this division, as check_run does.
    return {start, end, end + probe_receive_tail, std::chrono::nanoseconds(1'000'000'000 / rate_pps)};
}

// The socket and the measuring task on `executor`; `started` is called with the moment the
// run starts, once everything it needs is made.
template <class Executor, class Run>
asio::awaitable<Result<Measured>> measure_on(Executor executor, const udp::endpoint& target, std::uint32_t rate_pps,
                                             std::chrono::milliseconds duration, Run& run, EchoWindow& window,
                                             Schedule& schedule) {
    typename On<Executor>::Socket socket(executor);
    if (auto opened = open_probe_socket(socket, target); !opened) co_return opened.take_error();
    schedule = schedule_from(Clock::now(), rate_pps, duration);
    if constexpr (requires { run.start; }) run.start = schedule.start;
    auto task = measure<Executor>(socket, schedule, run, window);
    Measured measured = co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
    if (!measured.error.empty()) co_return error(measured.error);
    co_return measured;
}

// The run on the io_context the caller runs on, typed on it; on any other executor as it is.
template <class Run>
asio::awaitable<Result<Measured>> run_measurement(const udp::endpoint& target, std::uint32_t rate_pps,
                                                  std::chrono::milliseconds duration, Run& run, EchoWindow& window,
                                                  Schedule& schedule) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (const auto* io = executor.target<asio::io_context::executor_type>())
        co_return co_await measure_on(*io, target, rate_pps, duration, run, window, schedule);
    if (Runtime* runtime = Runtime::of(executor))
        co_return co_await measure_on(runtime->executor(), target, rate_pps, duration, run, window, schedule);
    co_return co_await measure_on(executor, target, rate_pps, duration, run, window, schedule);
}

// Sent ÷ the sending time, to one decimal.
double reached_rate(std::uint64_t sent, std::chrono::nanoseconds sending) {
    if (sending.count() <= 0) return 0;
    const double per_second = static_cast<double>(sent) * 1e9 / static_cast<double>(sending.count());
    return std::round(per_second * 10) / 10;
}

template <class Made>
Result<std::unique_ptr<Made>> make_run(auto&&... args) {
    try {
        return std::make_unique<Made>(std::forward<decltype(args)>(args)...);
    } catch (const std::bad_alloc& e) {
        return error(std::string("histogram init: ") + e.what());
    }
}
}  // namespace

EchoWindow::EchoWindow() : taken_(probe_echo_window / 64, 0) {}

void EchoWindow::tried(bool went_out) {
    // The slot held the sequence number one window back, which leaves the window now. A
    // datagram that did not go out is marked taken: nothing counts for it.
    const std::uint64_t slot = next_ % probe_echo_window;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (went_out)
        taken_[slot / 64] &= ~bit;
    else
        taken_[slot / 64] |= bit;
    ++next_;
}

EchoWindow::Echo EchoWindow::take(std::uint64_t sequence) {
    if (sequence >= next_) return Echo::never_sent;
    if (next_ - sequence > probe_echo_window) return Echo::too_old;
    const std::uint64_t slot = sequence % probe_echo_window;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    std::uint64_t& word = taken_[slot / 64];
    if (word & bit) return Echo::repeat;
    word |= bit;
    return Echo::first;
}

void ProbePacer::sent(Clock::time_point at) {
    if (previous_) behind_ = std::clamp<Clock::duration>(behind_ + (at - *previous_ - interval_), -interval_, interval_);
    previous_ = at;
}

ProbePacer::Clock::time_point ProbePacer::next_wake(Clock::time_point now) const {
    if (!previous_) return now;
    const Clock::time_point due = *previous_ + interval_;
    if (now >= due) return now;
    const Clock::time_point wake = due - lead_;
    if (wake > now) return wake;
    // Less is left than a wake-up takes: early by that little only to make up for lateness.
    return due - now <= behind_ ? now : due;
}

void ProbePacer::woke(Clock::time_point asked, Clock::time_point came) {
    // A slow average of how late wake-ups come, each counted at most one interval so that one
    // stall moves it little; asking earlier than half an interval ahead would let sends come
    // closer than that.
    const Clock::duration late = std::clamp<Clock::duration>(came - asked, Clock::duration::zero(), interval_);
    lateness_ += (late - lateness_) / 16;
    lead_ = std::min<Clock::duration>(lateness_, interval_ / 2);
}

Result<LatencyHistogram> new_probe_histogram() {
    try {
        return LatencyHistogram{};
    } catch (const std::bad_alloc& e) {
        return error(e.what());
    }
}

ProbeSummary probe_summary(const ProbeCounts& counts, const LatencyHistogram& histogram, std::uint64_t duration_ms,
                           std::uint32_t rate_pps) {
    ProbeSummary s;
    s.sent = counts.sent;
    s.received = counts.received;
    s.lost = counts.received >= counts.sent ? 0 : counts.sent - counts.received;
    s.loss_ratio = counts.sent == 0 || counts.received >= counts.sent
                       ? 0.0
                       : 1.0 - static_cast<double>(counts.received) / static_cast<double>(counts.sent);
    s.count = histogram.total_count();
    s.mean_us = static_cast<std::uint64_t>(histogram.mean());
    s.min_us = histogram.min();
    s.max_us = histogram.max();
    s.p50_us = histogram.value_at_permille(500);
    s.p95_us = histogram.value_at_permille(950);
    s.p99_us = histogram.value_at_permille(990);
    s.p99_9_us = histogram.value_at_permille(999);
    s.duration_ms = duration_ms;
    s.rate_pps = rate_pps;
    s.duplicates = counts.duplicates;
    s.rate_reached_pps = reached_rate(counts.sent, counts.sending);
    return s;
}

asio::awaitable<Result<ProbeSummary>> probe_measure(udp::endpoint target, std::uint32_t rate_pps,
                                                    std::chrono::milliseconds duration) {
    if (auto checked = check_run(rate_pps, duration); !checked) co_return checked.take_error();
    auto run = make_run<WholeRun>();
    if (!run) co_return run.take_error();
    auto window = make_run<EchoWindow>();
    if (!window) co_return window.take_error();

    Schedule schedule{};
    auto measured = co_await run_measurement(target, rate_pps, duration, **run, **window, schedule);
    if (!measured) co_return measured.take_error();
    const Tally& t = (*run)->tally;
    const ProbeCounts counts{t.sent, t.received, t.duplicates, measured->sending_ended - schedule.start};
    co_return probe_summary(counts, t.histogram, whole_ms(measured->joined - schedule.start), rate_pps);
}

asio::awaitable<Result<BucketedSummary>> probe_measure_bucketed(udp::endpoint target, std::uint32_t rate_pps,
                                                                std::chrono::milliseconds duration,
                                                                std::chrono::milliseconds bucket) {
    if (auto checked = check_run(rate_pps, duration); !checked) co_return checked.take_error();
    if (bucket.count() <= 0) co_return error("bucket_duration must be > 0");
    const std::uint64_t n = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>((duration.count() + bucket.count() - 1) / bucket.count()));
    if (n > probe_max_buckets)
        co_return error("bucket count: " + std::to_string(n) + " is above the limit of " +
                        std::to_string(probe_max_buckets));

    auto run = make_run<BucketedRun>(Clock::duration(bucket), static_cast<std::size_t>(n));
    if (!run) co_return run.take_error();
    auto window = make_run<EchoWindow>();
    if (!window) co_return window.take_error();

    // The run starts once its histograms are made.
    Schedule schedule{};
    auto measured = co_await run_measurement(target, rate_pps, duration, **run, **window, schedule);
    if (!measured) co_return measured.take_error();

    auto overall = new_probe_histogram();
    if (!overall) co_return error("overall init: " + overall.error());
    BucketedSummary out;
    out.bucket_ms = static_cast<std::uint64_t>(bucket.count());
    out.buckets.reserve((*run)->buckets.size());
    ProbeCounts sums{0, 0, 0, measured->sending_ended - schedule.start};
    for (std::size_t k = 0; k < (*run)->buckets.size(); ++k) {
        const Tally& b = (*run)->buckets[k];
        // The part of the sending time that fell in this bucket; the last takes the rest.
        const Clock::time_point from = schedule.start + Clock::duration(bucket) * static_cast<Clock::rep>(k);
        const Clock::time_point to =
            k + 1 == (*run)->buckets.size() ? measured->sending_ended : std::min(measured->sending_ended, from + bucket);
        const ProbeCounts counts{b.sent, b.received, b.duplicates, std::max<Clock::duration>(Clock::duration::zero(), to - from)};
        out.buckets.push_back(probe_summary(counts, b.histogram, out.bucket_ms, rate_pps));
        overall->add(b.histogram);
        sums.sent += b.sent;
        sums.received += b.received;
        sums.duplicates += b.duplicates;
    }
    out.overall = probe_summary(sums, *overall, whole_ms(measured->joined - schedule.start), rate_pps);
    co_return out;
}
