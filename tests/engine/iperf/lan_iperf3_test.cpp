// The LAN receiver's iperf3 control port, against a real `iperf3 -s` on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "engine/baseline.hpp"
#include "engine_support.hpp"

extern char** environ;

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// Our own child; ended by its pid when the test is done.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A listening socket on port 5201 in this network namespace (state 0A, port 0x1451).
bool listening_on_5201() {
    std::istringstream table(read_file("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        if (local.ends_with(":1451") && st == "0A") return true;
    }
    return false;
}

int run_command(const std::string& command) { return std::system(command.c_str()); }

class LanIperf3 : public ::testing::Test {
protected:
    BaselineResult check(const char* receiver) {
        {
            std::lock_guard l(state->config_lock);
            state->config.console_agent_addr = receiver;
        }
        return await_on(runtime, run_baseline_check(*state, "bl_traffic_lan_iperf3"));
    }
    Runtime runtime{2};
    std::shared_ptr<AppState> state = make_app_state(loopback_config(), runtime);
    SystemPath system;
};

TEST_F(LanIperf3, ReachableServer) {
    // A fresh server per check: between clients iperf3 closes and reopens its listener.
    for (const char* receiver : {"127.0.0.1", "localhost"}) {
        Child server({"iperf3", "-s", "-B", "127.0.0.1", "-p", "5201"});
        ASSERT_TRUE(server.started());
        // Wait for it to listen (a readiness poll, not a limit on the check) without
        // connecting, so the check's connection is the server's first.
        bool up = false;
        for (int i = 0; i < 400 && !up; ++i) {
            up = listening_on_5201();
            if (!up) std::this_thread::sleep_for(25ms);
        }
        ASSERT_TRUE(up);
        const BaselineResult r = check(receiver);
        EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
        EXPECT_EQ(r.message, std::string("TCP connect to ") + receiver + ":5201 succeeded (iperf3 -s reachable)");
        EXPECT_EQ(r.evidence, std::nullopt);
    }
}

TEST_F(LanIperf3, RefusedOrUnresolvable) {
    const BaselineResult refused = check("127.0.0.1");
    EXPECT_EQ(refused.status, ResultStatus::fail);
    EXPECT_EQ(refused.message, "TCP connect to 127.0.0.1:5201 failed: Connection refused");
    // A receiver that already holds a port gives an address with two colons.
    const BaselineResult with_port = check("127.0.0.1:80");
    EXPECT_EQ(with_port.status, ResultStatus::fail);
    EXPECT_TRUE(with_port.message.starts_with("TCP connect to 127.0.0.1:80:5201 failed: ")) << with_port.message;
    EXPECT_GT(with_port.message.size(), std::string("TCP connect to 127.0.0.1:80:5201 failed: ").size());
}

// A listener that never accepts still completes the handshake, so the silent peer is
// made with a drop rule, inside this test's own network namespace.
TEST_F(LanIperf3, SilentPeerTimesOut) {
    const std::string table = "rirazoduz_engine_test";
    if (run_command("nft add table inet " + table + " && nft add chain inet " + table +
                    " out '{ type filter hook output priority 0; }' && nft add rule inet " + table +
                    " out ip daddr 127.0.0.3 tcp dport 5201 drop") != 0)
        GTEST_SKIP() << "nft is not usable here";
    const BaselineResult r = check("127.0.0.3");
    (void)run_command("nft delete table inet " + table);
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "TCP connect to 127.0.0.3:5201 timed out — is iperf3 -s running there?");
}

}  // namespace
