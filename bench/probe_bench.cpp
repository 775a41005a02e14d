// The latency probe on loopback beside a minimal blocking C client (the floor) and irtt. The
// engine and the floor probe the same minimal C echo and end a round trip at the same moment,
// the kernel's arrival stamp (the floor's figures at the return of recv are printed beside);
// irtt needs its own server. At each rate the contenders take turns, round after round, and
// every figure is the median over the rounds: the rate each one reached, its p50 and p99, and
// its CPU time per second of probing. Latencies are compared only between contenders that
// reached the same rate (within 2 %). Run it under tests/ns-run (the target probe_bench_run
// does).
//
//   PROBE_BENCH_ROUNDS   rounds per rate (5)
//   PROBE_BENCH_WORKERS  the runtime's workers (one per processor, as the program runs it)
//   PROBE_BENCH_CPU_ONLY only the engine's CPU time at 200/s, for a profiler
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "engine/probe.hpp"

namespace {
using namespace std::chrono_literals;

constexpr std::uint16_t echo_port = 29000;
constexpr std::uint16_t irtt_port = 29112;
// Achieved rates within this fraction of each other count as the same.
constexpr double matched_rate = 0.02;

// Starts `argv` with its standard output on `stdout_fd` (and its errors too, `quiet`).
pid_t start(const std::vector<std::string>& argv, int stdout_fd = -1, bool quiet = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
        if (stdout_fd >= 0 && quiet) ::dup2(stdout_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until the child has really ended, so none is left behind.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs `argv` to its end: what it printed, and its CPU time in seconds.
std::string run_to_end(const std::vector<std::string>& argv, double* cpu_seconds) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = start(argv, pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (cpu_seconds) *cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return out;
}

// One contender's figures in one round; `reached` 0 when the run failed.
struct Round {
    double reached = 0;       // datagrams per second sent
    double p50_us = 0;        // kernel-stamped where the contender stamps
    double p99_us = 0;
    double user_p50_us = 0;   // the floor's at the return of recv
    double user_p99_us = 0;
    double cpu_ms_per_s = 0;  // CPU time per second of probing
};

Round floor_client(std::uint32_t rate, double seconds) {
    const std::string text =
        run_to_end({PROBE_FLOOR, std::to_string(echo_port), std::to_string(rate), std::to_string(seconds)}, nullptr);
    unsigned long long sent = 0, sending = 0, cpu = 0, k50 = 0, k99 = 0, u50 = 0, u99 = 0;
    std::size_t count = 0;
    if (std::sscanf(text.c_str(), "%llu %llu %llu %zu %llu %llu %llu %llu", &sent, &sending, &cpu, &count, &k50, &k99,
                    &u50, &u99) != 8 ||
        sending == 0)
        return {};
    const double sending_s = static_cast<double>(sending) / 1e9;
    return {static_cast<double>(sent) / sending_s, k50 / 1000.0, k99 / 1000.0, u50 / 1000.0, u99 / 1000.0,
            static_cast<double>(cpu) / 1e6 / sending_s};
}

Round engine(Runtime& runtime, std::uint32_t rate, double seconds) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const boost::asio::ip::udp::endpoint target(boost::asio::ip::address_v4::loopback(), echo_port);
    auto run = [&]() -> boost::asio::awaitable<std::optional<ProbeSummary>> {
        auto r = co_await probe_measure(target, rate, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        if (!r) co_return std::nullopt;
        co_return r.value();
    };
    auto summary = boost::asio::co_spawn(runtime.executor(), run(), boost::asio::use_future).get();
    ::getrusage(RUSAGE_SELF, &after);
    if (!summary || summary->rate_reached_pps <= 0) return {};
    const double cpu = seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime) -
                       seconds_of(before.ru_stime);
    // Per second of sending; the receive tail's CPU time counts against the engine.
    const double sending_s = static_cast<double>(summary->sent) / summary->rate_reached_pps;
    return {summary->rate_reached_pps, static_cast<double>(summary->p50_us), static_cast<double>(summary->p99_us), 0,
            0, cpu * 1000 / sending_s};
}

// Nearest rank, rounded up: for 10 values, p50 is rank 5 (index 4) and p99 is rank 10 (index 9).
// The list must not be empty.
std::uint64_t ranked(std::vector<std::uint64_t> v, unsigned pct) {
    std::sort(v.begin(), v.end());
    return v[std::max<std::size_t>(1, (v.size() * pct + 99) / 100) - 1];
}

Round irtt(std::uint32_t rate, double seconds) {
    const std::string interval = std::to_string(1'000'000 / rate) + "us";
    double cpu = 0;
    const std::string text = run_to_end({"irtt", "client", "-Q", "-l", "0", "-i", interval, "-d",
                                         std::to_string(seconds) + "s", "-o", "-",
                                         "127.0.0.1:" + std::to_string(irtt_port)},
                                        &cpu);
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.contains("round_trips")) return {};
    std::vector<std::uint64_t> rtt;
    for (const auto& trip : json["round_trips"])
        if (trip["delay"].contains("rtt")) rtt.push_back(trip["delay"]["rtt"].get<std::uint64_t>());
    const double duration_s = json["stats"]["duration"].get<double>() / 1e9;
    if (rtt.empty() || duration_s <= 0) return {};
    const double sent = json["stats"]["packets_sent"].get<double>();
    return {sent / duration_s, ranked(rtt, 50) / 1000.0, ranked(rtt, 99) / 1000.0, 0, 0, cpu * 1000 / duration_s};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Contender {
    const char* name;
    std::function<Round(std::uint32_t, double)> run;
    std::vector<Round> rounds;

    double med(double Round::*field) const {
        std::vector<double> v;
        for (const Round& r : rounds)
            if (r.reached > 0) v.push_back(r.*field);
        return median(v);
    }
};

bool rates_match(double a, double b) { return a > 0 && b > 0 && std::abs(a - b) <= matched_rate * std::max(a, b); }

// The median over rounds of `field` of `c` ÷ that of the floor in the same round.
double ratio_to_floor(const Contender& c, const Contender& floor, double Round::*field) {
    std::vector<double> v;
    for (std::size_t i = 0; i < c.rounds.size() && i < floor.rounds.size(); ++i)
        if (c.rounds[i].reached > 0 && floor.rounds[i].reached > 0 && floor.rounds[i].*field > 0)
            v.push_back(c.rounds[i].*field / floor.rounds[i].*field);
    return median(v);
}

void report(std::uint32_t rate, const std::vector<Contender>& contenders) {
    const Contender& floor = contenders[0];
    std::printf("  %-30s %14s %10s %10s %11s\n", "", "reached /s", "p50 us", "p99 us", "CPU ms/s");
    for (const Contender& c : contenders) {
        const double reached = c.med(&Round::reached);
        std::printf("  %-30s %9.1f (%3.0f%%) %10.1f %10.1f %11.2f\n", c.name, reached, 100 * reached / rate,
                    c.med(&Round::p50_us), c.med(&Round::p99_us), c.med(&Round::cpu_ms_per_s));
        if (&c == &floor)
            std::printf("  %-30s %14s %10.1f %10.1f\n", "  floor at the return of recv", "",
                        c.med(&Round::user_p50_us), c.med(&Round::user_p99_us));
    }
    const double floor_reached = floor.med(&Round::reached);
    for (std::size_t i = 1; i < contenders.size(); ++i) {
        const Contender& c = contenders[i];
        const double reached = c.med(&Round::reached);
        if (!rates_match(reached, floor_reached)) {
            std::printf("  %s against the floor: not compared, it reached %.1f/s where the floor reached %.1f/s\n",
                        c.name, reached, floor_reached);
            continue;
        }
        std::printf("  %s against the kernel-stamped floor: p50 %.2fx, p99 %.2fx, CPU %.2fx\n", c.name,
                    ratio_to_floor(c, floor, &Round::p50_us), ratio_to_floor(c, floor, &Round::p99_us),
                    ratio_to_floor(c, floor, &Round::cpu_ms_per_s));
    }
}
}  // namespace

int main() {
    const pid_t echo = start({PROBE_ECHO, std::to_string(echo_port)});
    // (its log of every connection left out)
    const int quiet = ::open("/dev/null", O_WRONLY);
    const pid_t irtt_server = start({"irtt", "server", "-b", "127.0.0.1:" + std::to_string(irtt_port), "-i", "0",
                                     "-l", "0", "--fill=none", "--timeout=0"},
                                    quiet, true);
    ::usleep(500'000);
    const char* workers = ::getenv("PROBE_BENCH_WORKERS");
    Runtime runtime(workers ? unsigned(std::atoi(workers)) : 0u);
    const char* rounds_text = ::getenv("PROBE_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 5);

    if (::getenv("PROBE_BENCH_CPU_ONLY")) {
        const Round r = engine(runtime, 200, 10);
        std::printf("CPU time of the probe at 200 datagrams/s: %.2f ms per second of probing\n", r.cpu_ms_per_s);
    } else {
        const struct {
            std::uint32_t rate;
            double seconds;
        } runs[] = {{200, 5}, {10'000, 2}, {50'000, 2}, {100'000, 2}};
        for (const auto& run : runs) {
            std::vector<Contender> contenders = {
                {"blocking C client (floor)", floor_client, {}},
                {"probe engine", [&runtime](std::uint32_t r, double s) { return engine(runtime, r, s); }, {}},
                {"irtt -l 0 (its own server)", irtt, {}},
            };
            for (auto& c : contenders) c.rounds.resize(static_cast<std::size_t>(rounds));
            // Round after round, each contender in turn, starting one further each round.
            for (int round = 0; round < rounds; ++round)
                for (std::size_t k = 0; k < contenders.size(); ++k) {
                    Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
                    c.rounds[static_cast<std::size_t>(round)] = c.run(run.rate, run.seconds);
                }
            std::printf("%u datagrams/s asked, %.0f s a run, medians of %d interleaved rounds, loopback\n", run.rate,
                        run.seconds, rounds);
            report(run.rate, contenders);
            std::fflush(stdout);
        }
    }

    runtime.stop();
    stop(irtt_server);
    stop(echo);
}
