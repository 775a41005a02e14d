#include "rig/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "engine/baseline_runners.hpp"
#include "engine/criteria.hpp"
#include "rig/run_tool.hpp"

namespace {

using namespace std::chrono_literals;

class ChildProcess : public ::testing::Test {
protected:
    Runtime runtime{4};

    void TearDown() override { fail_pidfd_open_for_tests(0); }

    template <class T>
    T await(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
    }
    ChildOutcome run(ChildRequest req) { return await(run_child(std::move(req))); }
    ChildOutcome sh(const std::string& script, std::optional<std::chrono::milliseconds> limit = 10s,
                    bool wait_for_pipes = true) {
        return run({"/bin/sh", {"-c", script}, limit, wait_for_pipes});
    }
};

// Waits up to 20 s for `condition`.
template <class F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::string scratch_path(const std::string& name) {
    return ::testing::TempDir() + "/child_" + name + "_" + std::to_string(getpid());
}

// Children of this process that have ended but were never waited for.
int zombie_children() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state == 'Z' && ppid == getpid())
            ++count;
    }
    return count;
}

TEST_F(ChildProcess, ExitCodesAndSignalsAsText) {
    auto ok = sh("echo out; echo err >&2");
    ASSERT_EQ(ok.kind, ChildOutcome::Kind::exited);
    EXPECT_TRUE(ok.exited_zero());
    EXPECT_EQ(ok.out, "out\n");
    EXPECT_EQ(ok.err, "err\n");

    auto one = sh("exit 3");
    EXPECT_FALSE(one.exited_zero());
    EXPECT_EQ(wait_status_text(one.wait_status), "exit status: 3");

    auto killed = sh("kill -9 $$");
    EXPECT_EQ(wait_status_text(killed.wait_status), "signal: 9 (SIGKILL)");
}

TEST_F(ChildProcess, CoreDumpIsNamed) {
    // Only the flag matters here; a core may or may not be written by this kernel's settings.
    int status = 0x80 | SIGABRT;
    EXPECT_EQ(wait_status_text(status), "signal: 6 (SIGABRT) (core dumped)");
}

TEST_F(ChildProcess, MissingProgramIsASpawnFailure) {
    auto r = run({"rirazoduz-no-such-program", {}, 2s});
    ASSERT_EQ(r.kind, ChildOutcome::Kind::spawn_failed);
    EXPECT_EQ(r.spawn_errno, ENOENT);
    EXPECT_EQ(os_error_text(r.spawn_errno), "No such file or directory");
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(ChildProcess, BothPipesReadAtOnceBeyondTheirBuffers) {
    // 200 KiB on each pipe: reading one after the other would deadlock.
    auto r = sh("head -c 204800 /dev/zero | tr '\\0' a; head -c 204800 /dev/zero | tr '\\0' b >&2; "
                "head -c 204800 /dev/zero | tr '\\0' c");
    ASSERT_EQ(r.kind, ChildOutcome::Kind::exited);
    EXPECT_EQ(r.out.size(), 409600u);
    EXPECT_EQ(r.err, std::string(204800, 'b'));
}

TEST_F(ChildProcess, OverrunIsAbandonedNotKilledThenReaped) {
    std::string marker = ::testing::TempDir() + "/child_marker_" + std::to_string(getpid());
    std::filesystem::remove(marker);
    auto r = sh("sleep 1; touch " + marker, 200ms);
    EXPECT_EQ(r.kind, ChildOutcome::Kind::timed_out);
    // Still running after the limit: it goes on and finishes its work...
    for (int i = 0; i < 50 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(std::filesystem::exists(marker));
    // ...and is reaped when it ends.
    int zombies = 1;
    for (int i = 0; i < 50 && (zombies = zombie_children()) > 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(zombies, 0);
    std::filesystem::remove(marker);
}

TEST_F(ChildProcess, StdinIsEmptyAndNoDescriptorIsInherited) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);  // not close-on-exec, like Asio's sockets
    auto r = sh("cat; ls /proc/self/fd");
    close(sv[0]);
    close(sv[1]);
    ASSERT_TRUE(r.exited_zero());
    // cat read /dev/null; ls sees only 0, 1, 2 and its own directory descriptor.
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST_F(ChildProcess, SignalsAreAtTheirDefaults) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    auto r = sh("grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The C library keeps its two internal real-time signals (32, 33) to itself; every
    // standard signal must be unblocked and at its default.
    ASSERT_EQ(r.out.size(), 2 * 25u) << r.out;
    EXPECT_EQ(r.out.substr(0, 25), "SigBlk:\t0000000000000000\n");
    const unsigned long long ignored = std::stoull(r.out.substr(25 + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << r.out;
}

TEST_F(ChildProcess, WithoutWaitingForPipesADaemonDoesNotHoldTheRun) {
    // The direct child prints, leaves a grandchild holding both pipes, and exits.
    auto r = sh("echo started; echo warn >&2; (sleep 30 &) ; exit 0", 5s, false);
    ASSERT_EQ(r.kind, ChildOutcome::Kind::exited);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_EQ(r.err, "warn\n");
    // Waiting for the pipes instead would run into the limit.
    auto held = sh("(sleep 30 &) ; exit 0", 300ms, true);
    EXPECT_EQ(held.kind, ChildOutcome::Kind::timed_out);
}

TEST_F(ChildProcess, WithoutWaitingForPipesNothingWrittenBeforeTheExitIsLost) {
    // The exit and the last reads race; many runs at once make a lost line show.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<ChildOutcome>> runs;
        for (int i = 0; i < 64; ++i) {
            std::string script = "echo out" + std::to_string(i) + "; echo err" + std::to_string(i) + " >&2; ";
            if (i % 2) script += "(sleep 3 &) ; ";
            script += "exit 3";
            runs.push_back(boost::asio::co_spawn(runtime.executor(),
                                                 run_child({"/bin/sh", {"-c", script}, 10s, false}),
                                                 boost::asio::use_future));
        }
        for (int i = 0; i < 64; ++i) {
            ChildOutcome r = runs[i].get();
            ASSERT_EQ(r.kind, ChildOutcome::Kind::exited);
            EXPECT_EQ(r.out, "out" + std::to_string(i) + "\n") << "round " << round;
            EXPECT_EQ(r.err, "err" + std::to_string(i) + "\n") << "round " << round;
        }
    }
}

TEST_F(ChildProcess, ManyAtOnce) {
    std::vector<std::future<ChildOutcome>> runs;
    for (int i = 0; i < 64; ++i)
        runs.push_back(boost::asio::co_spawn(runtime.executor(),
                                             run_child({"/bin/sh", {"-c", "echo " + std::to_string(i)}, 10s}),
                                             boost::asio::use_future));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(runs[i].get().out, std::to_string(i) + "\n");
    EXPECT_EQ(zombie_children(), 0);
}

}  // namespace

namespace {

// How each runner answers one program: "ok: " and its output, or "error: " and its text.
struct RunnerCase {
    const char* runner;
    std::function<boost::asio::awaitable<std::string>()> run;
};

std::string answer_text(const Result<std::string>& r) { return r ? "ok: " + r.value() : "error: " + r.error(); }
std::string answer_text(const Result<ToolOutput>& r) {
    return r ? "ok: " + r.value().stdout_text : "error: " + r.error();
}

boost::asio::awaitable<std::string> child_answer(std::string program) {
    ChildRequest request{program, {}, 5s};
    ChildOutcome outcome = co_await run_child(std::move(request));
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            co_return "spawn failed: " + os_error_text(outcome.spawn_errno);
        case ChildOutcome::Kind::timed_out:
            co_return "timed out";
        case ChildOutcome::Kind::exited:
            break;
    }
    co_return wait_status_text(outcome.wait_status);
}

std::vector<RunnerCase> runners_of(const std::string& program) {
    return {
        {"child", [program] { return child_answer(program); }},
        {"run_tool",
         [program]() -> boost::asio::awaitable<std::string> {
             std::vector<std::string> no_args;
             co_return answer_text(co_await run_tool(program, no_args, 5s));
         }},
        {"run_cmd",
         [program]() -> boost::asio::awaitable<std::string> {
             std::vector<std::string> no_args;
             co_return answer_text(co_await run_cmd(5s, program, no_args));
         }},
        {"run_version",
         [program]() -> boost::asio::awaitable<std::string> {
             std::vector<std::string> no_args;
             co_return answer_text(co_await run_version(program, no_args));
         }},
        {"run_with_timeout",
         [program]() -> boost::asio::awaitable<std::string> {
             std::vector<std::string> no_args;
             co_return answer_text(co_await run_with_timeout(5s, program, no_args));
         }},
    };
}

TEST_F(ChildProcess, WithSigchldIgnoredNoFailureReadsAsSuccess) {
    // A parent may start us with SIGCHLD ignored: the kernel then reaps every child itself,
    // and waiting for one fails with ECHILD. Each runner must say so in its own spawn text.
    struct Expected {
        const char* runner;
        std::string ignored;   // SIGCHLD still ignored
        std::string prepared;  // after the start-up step
    };
    const Expected expected[] = {
        {"child", "spawn failed: No child processes", "exit status: 1"},
        {"run_tool", "error: false spawn: No child processes (os error 10)", "error: false exited exit status: 1 — "},
        {"run_cmd", "error: spawn false failed: No child processes", "error: false exited exit status: 1 — "},
        {"run_version", "error: spawn false failed: No child processes", "ok: "},
        {"run_with_timeout", "error: spawn false failed: No child processes", "ok: "},
    };
    const auto runners = runners_of("false");
    ASSERT_EQ(runners.size(), std::size(expected));
    ASSERT_NE(::signal(SIGCHLD, SIG_IGN), SIG_ERR);
    // With a process descriptor and without one (then the end is polled for).
    for (int pidfd_error : {0, EMFILE}) {
        fail_pidfd_open_for_tests(pidfd_error);
        for (std::size_t i = 0; i < runners.size(); ++i) {
            SCOPED_TRACE(std::string(runners[i].runner) + (pidfd_error ? ", polled" : ", pidfd"));
            EXPECT_EQ(runners[i].runner, std::string(expected[i].runner));
            EXPECT_EQ(await(runners[i].run()), expected[i].ignored);
        }
    }
    prepare_process_for_children();
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    for (int pidfd_error : {0, EMFILE}) {
        fail_pidfd_open_for_tests(pidfd_error);
        for (std::size_t i = 0; i < runners.size(); ++i) {
            SCOPED_TRACE(std::string(runners[i].runner) + (pidfd_error ? ", polled" : ", pidfd"));
            EXPECT_EQ(await(runners[i].run()), expected[i].prepared);
        }
    }
    EXPECT_EQ(zombie_children(), 0);
}

// Starts `count` children at once, each holding its pipes until all of them have started or
// failed to; answers each run's outcome.
std::vector<ChildOutcome> run_batch_at_once(Runtime& runtime, int count) {
    const std::string dir = scratch_path("batch");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::future<ChildOutcome>> runs;
    for (int i = 0; i < count; ++i) {
        const std::string script = "touch " + dir + "/started" + std::to_string(i) + "; while [ ! -e " + dir +
                                   "/go ]; do sleep 0.02; done; echo " + std::to_string(i);
        runs.push_back(boost::asio::co_spawn(runtime.executor(), run_child({"/bin/sh", {"-c", script}, 60s}),
                                             boost::asio::use_future));
    }
    const bool all_in_flight = eventually([&] {
        for (int i = 0; i < count; ++i) {
            const bool started = std::filesystem::exists(dir + "/started" + std::to_string(i));
            if (!started && runs[i].wait_for(0s) != std::future_status::ready) return false;
        }
        return true;
    });
    EXPECT_TRUE(all_in_flight);
    std::ofstream(dir + "/go").close();
    std::vector<ChildOutcome> outcomes;
    for (auto& r : runs) outcomes.push_back(r.get());
    std::filesystem::remove_all(dir);
    return outcomes;
}

TEST_F(ChildProcess, ABatchBeyondTheSoftLimitOfOpenFiles) {
    // As under `ulimit -Sn 64`: 40 children in flight hold two pipes each, more than 64.
    constexpr int batch = 40;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit of open files too low: " << saved.rlim_max;
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    int refused = 0;
    for (const ChildOutcome& r : run_batch_at_once(runtime, batch)) {
        if (r.kind != ChildOutcome::Kind::spawn_failed) continue;
        ++refused;
        EXPECT_EQ(r.spawn_errno, EMFILE);
    }
    EXPECT_GT(refused, 0) << "the batch fitted under the low limit; it shows nothing";

    prepare_process_for_children();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    const auto outcomes = run_batch_at_once(runtime, batch);
    for (int i = 0; i < batch; ++i) {
        EXPECT_TRUE(outcomes[i].exited_zero()) << i << ": " << os_error_text(outcomes[i].spawn_errno);
        EXPECT_EQ(outcomes[i].out, std::to_string(i) + "\n");
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(ChildProcess, WithoutAProcessDescriptorTheEndIsPolledFor) {
    fail_pidfd_open_for_tests(EMFILE);
    auto three = sh("echo out; echo err >&2; exit 3");
    ASSERT_EQ(three.kind, ChildOutcome::Kind::exited);
    EXPECT_EQ(wait_status_text(three.wait_status), "exit status: 3");
    EXPECT_EQ(three.out, "out\n");
    EXPECT_EQ(three.err, "err\n");
    EXPECT_EQ(wait_status_text(sh("kill -9 $$").wait_status), "signal: 9 (SIGKILL)");

    // A daemon holding the pipes does not hold a run that stops at the child's exit.
    auto daemon = sh("echo started; (sleep 30 &) ; exit 0", 5s, false);
    ASSERT_EQ(daemon.kind, ChildOutcome::Kind::exited);
    EXPECT_EQ(daemon.out, "started\n");

    // The limit holds; the abandoned child goes on, and is reaped once it ends.
    const std::string marker = scratch_path("polled_marker");
    std::filesystem::remove(marker);
    auto r = sh("sleep 1; touch " + marker, 200ms);
    EXPECT_EQ(r.kind, ChildOutcome::Kind::timed_out);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the limit passed before the child's end";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
    std::filesystem::remove(marker);
}

TEST_F(ChildProcess, WithoutAProcessDescriptorNoWorkerWaitsForAChild) {
    // One worker: a run that waited for its child on it would keep every other run out.
    Runtime one_worker{1};
    fail_pidfd_open_for_tests(EMFILE);
    const std::string go = scratch_path("go");
    std::filesystem::remove(go);
    auto waiting = boost::asio::co_spawn(
        one_worker.executor(),
        run_child({"/bin/sh", {"-c", "while [ ! -e " + go + " ]; do sleep 0.02; done; echo late"}, 60s}),
        boost::asio::use_future);
    auto quick = boost::asio::co_spawn(one_worker.executor(), run_child({"/bin/sh", {"-c", "echo quick"}, 60s}),
                                       boost::asio::use_future);
    ASSERT_EQ(quick.wait_for(30s), std::future_status::ready) << "the quick run waited behind the other";
    EXPECT_EQ(quick.get().out, "quick\n");
    EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);
    std::ofstream(go).close();
    EXPECT_EQ(waiting.get().out, "late\n");
    std::filesystem::remove(go);
}

}  // namespace

namespace {

int open_descriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{})) - 1;  // the listing's own
}

TEST_F(ChildProcess, NoDescriptorOutlivesWhatItServes) {
    ASSERT_TRUE(sh("true").exited_zero());  // the runtime's own descriptors are open from here on
    const int baseline = open_descriptors();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(sh("echo " + std::to_string(i)).exited_zero());
    EXPECT_EQ(open_descriptors(), baseline);

    // An abandoned child keeps its pipes and its process descriptor until it ends.
    EXPECT_EQ(sh("sleep 1", 100ms).kind, ChildOutcome::Kind::timed_out);
    EXPECT_TRUE(eventually([&] { return open_descriptors() == baseline; }));

    // A daemon left holding the pipes keeps only them once its starter has been reaped.
    auto started = sh("(sleep 2 &) ; exit 0", 5s, false);
    ASSERT_TRUE(started.exited_zero());
    EXPECT_EQ(open_descriptors(), baseline + 2);
    EXPECT_TRUE(eventually([&] { return open_descriptors() == baseline; }));
}

}  // namespace
