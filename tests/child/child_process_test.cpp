#include "rig/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace {

using namespace std::chrono_literals;

class ChildProcess : public ::testing::Test {
protected:
    Runtime runtime{4};

    ChildOutcome run(ChildRequest req) {
        return boost::asio::co_spawn(runtime.executor(), run_child(std::move(req)), boost::asio::use_future).get();
    }
    ChildOutcome sh(const std::string& script, std::optional<std::chrono::milliseconds> limit = 10s,
                    bool wait_for_pipes = true) {
        return run({"/bin/sh", {"-c", script}, limit, wait_for_pipes});
    }
};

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
