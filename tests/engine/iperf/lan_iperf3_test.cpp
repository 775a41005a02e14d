// The LAN receiver's iperf3 control port, against a real `iperf3 -s` on loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <sstream>
#include <thread>

#include "engine/baseline.hpp"
#include "engine_support.hpp"
#include "support/held_name_server.hpp"
#include "support/loopback_listener.hpp"

extern char** environ;

namespace {

using namespace engine_test;
using testsupport::HeldNameServer;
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
            std::lock_guard l(state->config.lock);
            state->config.value.console_agent_addr = receiver;
        }
        return await_on(runtime, run_baseline_check(baseline_of(*state), "bl_traffic_lan_iperf3"));
    }
    Runtime runtime{2};
    std::shared_ptr<BaselineMembers> state = baseline_members(loopback_config(), runtime);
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

// The deadline covers resolution: a name server that does not answer cannot hold the
// check past it.
TEST_F(LanIperf3, SilentNameServerTimesOut) {
    // The resolver is told to wait 30 s before it asks again, so a query asked twice means
    // the check waited for the resolver rather than for its own deadline.
    HeldNameServer names(0x7f000003, "timeout:30 attempts:2");
    if (!names.ready()) GTEST_SKIP() << "cannot put a private resolv.conf in place";
    {
        std::lock_guard l(state->config.lock);
        state->config.value.console_agent_addr = "lan-receiver.test";
    }
    auto pending = spawn_future(runtime, run_baseline_check(baseline_of(*state), "bl_traffic_lan_iperf3"));
    while (pending.wait_for(0s) != std::future_status::ready) names.collect(50);
    const BaselineResult r = *pending.get();
    names.collect(0);
    const bool asked_twice = names.any_asked_twice();
    const std::size_t queries = names.queries();
    // Let the abandoned lookup end before the runtime goes.
    names.release();
    if (queries == 0) GTEST_SKIP() << "the resolver asked no name server";
    EXPECT_EQ(r.message, "TCP connect to lan-receiver.test:5201 timed out — is iperf3 -s running there?");
    EXPECT_FALSE(asked_twice) << "the check outlasted the resolver's first wait";
}

// A name lookup that hangs holds neither a check of a numeric address nor one of another
// name: each goes on while the first is still unanswered.
TEST_F(LanIperf3, HungLookupHoldsNoOtherCheck) {
    HeldNameServer names;
    if (!names.ready()) GTEST_SKIP() << "cannot put a private resolv.conf in place";
    testsupport::LoopbackListener listener(5201);
    ASSERT_TRUE(listener.ok());
    auto hung = std::async(std::launch::async, [this] { return check("hung-receiver.test"); });
    ASSERT_TRUE(names.wait_for_name("hung-receiver.test"));  // (its settings are copied by then)

    const BaselineResult numeric = check("127.0.0.1");
    EXPECT_EQ(numeric.message, "TCP connect to 127.0.0.1:5201 succeeded (iperf3 -s reachable)");
    // localhost comes from the hosts file, through a lookup of its own.
    const BaselineResult named = check("localhost");
    EXPECT_EQ(named.message, "TCP connect to localhost:5201 succeeded (iperf3 -s reachable)");
    EXPECT_FALSE(names.asked_for("localhost"));

    const BaselineResult abandoned = hung.get();
    EXPECT_EQ(abandoned.message, "TCP connect to hung-receiver.test:5201 timed out — is iperf3 -s running there?");
    names.release();
}

}  // namespace
