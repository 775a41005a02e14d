#pragma once
// Shared by the criteria tests: a per-test fake directory, the choice between fake and
// real outside programs on PATH, and a way to wait for a coroutine. Every case runs under
// tests/ns-run (private network with only loopback, private /tmp and pids).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/result_map.hpp"
#include "core/runtime.hpp"
#include "engine/criteria.hpp"
#include "rig/stations.hpp"
#include "support/run_to_end.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace criteriatest {

namespace fs = std::filesystem;

// The system's own programs, without any fake.
inline constexpr const char* system_path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

inline bool inside_ns_run() { return ::getpid() < 100 && fs::exists("/proc/self/ns/net"); }

using testsupport::read_text;
using testsupport::write_text;

// A background process of the test (an iperf3 server, a client keeping it busy); ended
// by its pid when the test is done.
class Background {
public:
    explicit Background(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

// Polls until `condition` holds; the bound only keeps a broken run from hanging.
template <class F>
bool eventually(F condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Something accepts TCP connections on 127.0.0.1:port.
inline bool port_open(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

inline fs::path fixture_path(const std::string& name) {
    return fs::path(RIRAZODUZ_TESTS_DIR) / "criteria" / "fixtures" / name;
}

class CriteriaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_ns_run()) << "the criteria tests run only under tests/ns-run";
        std::string templ = "/tmp/criteria-fakes-XXXXXX";
        fake_dir = ::mkdtemp(templ.data());
        ::setenv("RIRAZODUZ_FAKE_DIR", fake_dir.c_str(), 1);
        // Never the public resolver: whatever pings without a receiver pings loopback.
        ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "127.0.0.1", 1);
        use_real_programs();
    }

    // PATH holds only the system's programs.
    void use_real_programs() { ::setenv("PATH", system_path, 1); }

    // These programs become fakes driven by this test's scripts; the others stay real.
    void use_fakes(const std::vector<std::string>& tools) {
        const fs::path bin = fake_dir / "bin";
        fs::create_directories(bin);
        for (const auto& tool : tools) {
            write_text(bin / tool, "#!/bin/bash\nexec '" RIRAZODUZ_FAKES_DIR "/_fake' " + tool + " \"$@\"\n");
            fs::permissions(bin / tool, fs::perms::owner_all);
        }
        ::setenv("PATH", (bin.string() + ":" + system_path).c_str(), 1);
    }

    // A rig with one radio whose station associates at once with the given link reading,
    // as root unless told otherwise.
    void fake_station_rig(const std::string& link_fixture = "link_connected.txt", bool root = true) {
        use_fakes({"id", "iw", "ip", "wpa_supplicant", "pgrep", "pkill", "kill", "dhclient"});
        fake("id", root ? "echo 0" : "echo 1000");
        fake_from("iw", "iw.sh");
        fs::copy_file(fixture_path("iw_dev.txt"), fake_dir / "iw_dev.txt");
        if (!link_fixture.empty()) fs::copy_file(fixture_path(link_fixture), fake_dir / "link.txt");
        for (const char* quiet : {"ip", "wpa_supplicant", "pkill", "kill"}) fake(quiet, "exit 0");
        fake("pgrep", "exit 1");
    }

    void fake(const std::string& tool, const std::string& body) {
        write_text(fake_dir / (tool + ".sh"), "set -u\n" + body + "\n");
    }
    void fake_from(const std::string& tool, const std::string& fixture) {
        fs::copy_file(fixture_path(fixture), fake_dir / (tool + ".sh"), fs::copy_options::overwrite_existing);
    }
    std::string calls() const { return read_text(fake_dir / "calls.log"); }
    bool called_tool(const std::string& tool) const { return testsupport::log_names_tool(calls(), tool); }

    // Runs one operation on the runtime and waits for its answer.
    template <class T>
    T await(boost::asio::awaitable<T> op) {
        return testsupport::run_and_wait(runtime, std::move(op));
    }

    // The members of the shared state the criteria tests touch, made as the application
    // makes them: the results store, the settings, and the Agent's own station list (which
    // a test's stations never join).
    struct Members {
        CriteriaStore criteria_results = make_shared_locked<ResultMap<CriteriaResult>>();
        GuardedConfig config;
        StationStore stations = new_station_store();

        explicit Members(Config cfg) { config.value = std::move(cfg); }
    };

    // The members with `cfg` as the settings.
    std::shared_ptr<Members> state_with(Config cfg) { return std::make_shared<Members>(std::move(cfg)); }
    static CriteriaState criteria_of(const std::shared_ptr<Members>& s) {
        return CriteriaState{s->criteria_results, s->config};
    }

    static Config config(std::string receiver = "", std::string ssid = "", std::string psk = "") {
        Config cfg;
        cfg.role = Role::agent;
        cfg.console_agent_addr = std::move(receiver);
        cfg.target_ssid = std::move(ssid);
        cfg.target_psk = std::move(psk);
        return cfg;
    }

    fs::path fake_dir;
    Runtime runtime{4};
};

inline Instant now() { return std::chrono::steady_clock::now(); }

}  // namespace criteriatest
