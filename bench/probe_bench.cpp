// Self-overhead of the latency probe on loopback: round trips of the engine, of a minimal
// blocking C client (the floor) and of irtt, against the same minimal C echo (irtt against
// its own server), at 200 and at 10,000 datagrams per second; and the CPU time the probe
// uses per second of probing at 200 per second. Run it under tests/ns-run (the target
// probe_bench_run does).
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Starts the two echo servers as child processes, then for each rate runs the C client, the probe
// engine and irtt one after another, so that they do not compete. Each measurement is reduced to a
// Row in microseconds, which print sets against the C client's. A failed measurement yields a Row
// of zeros and the run goes on. A last engine run measures only CPU time, and the servers are
// stopped at the end.
constexpr std::uint16_t echo_port = 29000;
constexpr std::uint16_t irtt_port = 29112;

// The pointers in args lead into argv's strings, which stay alive until execvp replaces the child.
// If the program cannot be started the child exits with 127, and the caller still gets its pid.
pid_t start(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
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

// Runs the command through the shell. The exit status is dropped, so callers see a failure only as
// empty or unusable output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct Row {
    double p50_us = 0;
    double p99_us = 0;
    std::size_t count = 0;
};

// Nearest rank, rounded up: for 10 values, p50 is rank 5 (index 4) and p99 is rank 10 (index 9).
// The list must not be empty.
std::uint64_t ranked(std::vector<std::uint64_t> v, unsigned pct) {
    std::sort(v.begin(), v.end());
    return v[std::max<std::size_t>(1, (v.size() * pct + 99) / 100) - 1];
}

Row floor_client(std::uint32_t rate, double seconds) {
    const std::string text = output_of(std::string(PROBE_FLOOR) + " " + std::to_string(echo_port) + " " +
                                       std::to_string(rate) + " " + std::to_string(seconds));
    // The zeros remain if the client printed nothing, which makes the Row empty.
    unsigned long long p50 = 0, p99 = 0;
    std::size_t n = 0;
    std::sscanf(text.c_str(), "%llu %llu %zu", &p50, &p99, &n);
    return {p50 / 1000.0, p99 / 1000.0, n};
}

// The CPU figure covers the whole process, so nothing else should be running in it meanwhile.
Row engine(Runtime& runtime, std::uint32_t rate, double seconds, double* cpu_per_second = nullptr) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto started = std::chrono::steady_clock::now();
    const boost::asio::ip::udp::endpoint target(boost::asio::ip::address_v4::loopback(), echo_port);
    // Turns a failed result into an empty optional. It captures by reference, which holds because
    // get() waits for its end.
    auto run = [&]() -> boost::asio::awaitable<std::optional<ProbeSummary>> {
        auto r = co_await probe_measure(target, rate, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        if (!r) co_return std::nullopt;
        co_return r.value();
    };
    auto summary = boost::asio::co_spawn(runtime.executor(), run(), boost::asio::use_future).get();
    // The real duration, which can exceed the requested seconds, is what the CPU time is divided
    // by.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::getrusage(RUSAGE_SELF, &after);
    if (cpu_per_second) {
        const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        // User plus system time: 0.05 s and 0.15 s over 10 s give 0.02, printed as 20 ms per
        // second.
        const double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
        *cpu_per_second = cpu / wall;
    }
    if (!summary) return {};
    return {summary->p50_us * 1.0, summary->p99_us * 1.0, summary->count};
}

Row irtt(std::uint32_t rate, double seconds, long* length) {
    // The pause in whole microseconds: 5000us at 200 per second, 100us at 10,000.
    const std::string interval = std::to_string(1'000'000 / rate) + "us";
    const std::string text = output_of("irtt client -Q -l 0 -i " + interval + " -d " + std::to_string(seconds) +
                                       "s -o - 127.0.0.1:" + std::to_string(irtt_port) + " 2>/dev/null");
    // With exceptions turned off, empty or broken output gives a discarded value.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return {};
    *length = json["config"]["params"]["length"].get<long>();
    // Trips without an rtt are left out, so the count shows only answered ones.
    std::vector<std::uint64_t> rtt;
    for (const auto& trip : json["round_trips"])
        if (trip["delay"].contains("rtt")) rtt.push_back(trip["delay"]["rtt"].get<std::uint64_t>());
    if (rtt.empty()) return {};
    return {ranked(rtt, 50) / 1000.0, ranked(rtt, 99) / 1000.0, rtt.size()};
}

// A floor of zero prints a ratio of 0 instead of dividing by it.
void print(const char* name, const Row& r, const Row& floor) {
    std::printf("  %-26s p50 %8.1f us (%.2fx)  p99 %8.1f us (%.2fx)  n %zu\n", name, r.p50_us,
                floor.p50_us > 0 ? r.p50_us / floor.p50_us : 0, r.p99_us, floor.p99_us > 0 ? r.p99_us / floor.p99_us : 0,
                r.count);
}
}  // namespace

int main() {
    // Both servers are forked before the Runtime starts its threads, then get half a second to
    // open their ports.
    const pid_t echo = start({PROBE_ECHO, std::to_string(echo_port)});
    const pid_t irtt_server = start({"irtt", "server", "-b", "127.0.0.1:" + std::to_string(irtt_port), "-i", "0",
                                     "-l", "0", "--fill=none", "--timeout=0"});
    ::usleep(500'000);
    // One worker per processor, as the program runs it (PROBE_BENCH_WORKERS to compare).
    Runtime runtime(::getenv("PROBE_BENCH_WORKERS") ? unsigned(std::atoi(::getenv("PROBE_BENCH_WORKERS"))) : 0u);

    const struct {
        std::uint32_t rate;
        double seconds;
    } runs[] = {{200, 10}, {10'000, 5}};
    // PROBE_BENCH_CPU_ONLY: only the CPU time, for a profiler.
    const bool cpu_only = ::getenv("PROBE_BENCH_CPU_ONLY") != nullptr;
    for (const auto& run : runs) {
        if (cpu_only) break;
        std::printf("%u datagrams/s for %.0f s, loopback\n", run.rate, run.seconds);
        const Row floor = floor_client(run.rate, run.seconds);
        const Row probe = engine(runtime, run.rate, run.seconds);
        // Stays 0 in the printed name when irtt gives no usable output.
        long length = 0;
        const Row reference = irtt(run.rate, run.seconds, &length);
        print("blocking C client (floor)", floor, floor);
        print("probe engine", probe, floor);
        const std::string irtt_name = "irtt -l 0 (length " + std::to_string(length) + ")";
        print(irtt_name.c_str(), reference, floor);
    }
    double cpu = 0;
    engine(runtime, 200, 10, &cpu);
    std::printf("CPU time of the probe at 200 datagrams/s: %.2f ms per second of probing\n", cpu * 1000);

    runtime.stop();
    stop(irtt_server);
    stop(echo);
}
