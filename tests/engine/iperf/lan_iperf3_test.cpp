// The LAN receiver's iperf3 control port, against a real `iperf3 -s` on loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <map>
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
            std::lock_guard l(state->config.lock);
            state->config.value.console_agent_addr = receiver;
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

// A name server on 127.0.0.3 that holds every query until told to answer it. The resolver
// is told to wait 30 s before it asks again, so a query asked twice means the check waited
// for the resolver rather than for its own deadline.
class HeldNameServer {
public:
    HeldNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(0x7f000003);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
        dir_ = make_temp_dir("rirazoduz-resolv");
        write_file(dir_ / "resolv.conf", "nameserver 127.0.0.3\noptions timeout:30 attempts:2\n");
        bound_ = ::mount((dir_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }
    ~HeldNameServer() {
        if (bound_) ::umount("/etc/resolv.conf");
        if (fd_ >= 0) ::close(fd_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    bool ready() const { return bound_; }

    // Takes the queries that have arrived within `wait_ms`.
    void collect(int wait_ms) {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            Query q;
            q.bytes.resize(512);
            socklen_t len = sizeof q.from;
            const ssize_t n = ::recvfrom(fd_, q.bytes.data(), q.bytes.size(), 0,
                                         reinterpret_cast<sockaddr*>(&q.from), &len);
            if (n < 12) continue;
            q.bytes.resize(static_cast<std::size_t>(n));
            ++asked_[static_cast<unsigned char>(q.bytes[0]) * 256 + static_cast<unsigned char>(q.bytes[1])];
            held_.push_back(std::move(q));
            wait_ms = 0;
        }
    }
    std::size_t queries() const { return asked_.size(); }
    bool any_asked_twice() const {
        for (const auto& [id, count] : asked_)
            if (count > 1) return true;
        return false;
    }
    // Answers every held query: no such name, so the resolver ends at once.
    void answer_all() {
        for (auto& q : held_) {
            q.bytes[2] = static_cast<char>(static_cast<unsigned char>(q.bytes[2]) | 0x80);  // a response
            q.bytes[3] = static_cast<char>(0x83);                                            // NXDOMAIN
            ::sendto(fd_, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from), sizeof q.from);
        }
        held_.clear();
    }

private:
    struct Query {
        std::string bytes;
        sockaddr_in from{};
    };
    int fd_ = -1;
    fs::path dir_;
    bool bound_ = false;
    std::vector<Query> held_;
    std::map<int, int> asked_;
};

// The deadline covers resolution: a name server that does not answer cannot hold the
// check past it.
TEST_F(LanIperf3, SilentNameServerTimesOut) {
    HeldNameServer names;
    if (!names.ready()) GTEST_SKIP() << "cannot put a private resolv.conf in place";
    {
        std::lock_guard l(state->config.lock);
        state->config.value.console_agent_addr = "lan-receiver.test";
    }
    auto pending = spawn_future(runtime, run_baseline_check(*state, "bl_traffic_lan_iperf3"));
    while (pending.wait_for(0s) != std::future_status::ready) names.collect(50);
    const BaselineResult r = *pending.get();
    names.collect(0);
    const bool asked_twice = names.any_asked_twice();
    const std::size_t queries = names.queries();
    // Let the abandoned resolution end before the runtime goes.
    for (int i = 0; i < 20; ++i) names.answer_all(), names.collect(50);
    if (queries == 0) GTEST_SKIP() << "the resolver asked no name server";
    EXPECT_EQ(r.message, "TCP connect to lan-receiver.test:5201 timed out — is iperf3 -s running there?");
    EXPECT_FALSE(asked_twice) << "the check outlasted the resolver's first wait";
}

}  // namespace
