#pragma once
// Shared by the rig tests: a per-test fake directory that drives tests/fakes, and a way to
// wait for a coroutine. These tests run real and fake outside programs, so they refuse to
// run anywhere but inside tests/ns-run (the fakes first on PATH, a private /tmp and network).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <type_traits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <cstdio>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.hpp"
#include "support/run_to_end.hpp"
#include "support/test_support.hpp"

namespace rigtest {

namespace fs = std::filesystem;

inline bool inside_ns_run() {
    const char* path = std::getenv("PATH");
    std::string fakes = fs::weakly_canonical(RIRAZODUZ_FAKES_DIR).string();
    return path && std::string(path).rfind(fakes + ":", 0) == 0 && ::getpid() < 100;
}

using testsupport::read_text;
using testsupport::write_text;

// Polls `condition` until it holds or a generous bound passes; for effects that come
// from other processes. The bound only keeps a broken run from hanging.
template <class F>
bool eventually(F condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class RigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_ns_run()) << "the rig tests run only under tests/ns-run";
        std::string templ = "/tmp/rig-fakes-XXXXXX";
        fake_dir = ::mkdtemp(templ.data());
        ::setenv("RIRAZODUZ_FAKE_DIR", fake_dir.c_str(), 1);
    }

    // The behaviour of one fake tool: a bash script body.
    void fake(const std::string& tool, const std::string& body) {
        write_text(fake_dir / (tool + ".sh"), "set -u\n" + body + "\n");
    }
    // A fixture script of tests/rig/fixtures as the behaviour of `tool`.
    void fake_from(const std::string& tool, const std::string& fixture) {
        fs::copy_file(fs::path(RIRAZODUZ_TESTS_DIR) / "rig" / "fixtures" / fixture, fake_dir / (tool + ".sh"),
                      fs::copy_options::overwrite_existing);
    }
    // The fixtures that let a whole station come up: interface, supplicant and its daemon,
    // and the lookup and stop tools.
    void fake_station_tools() {
        for (const char* tool : {"iw", "wpa_supplicant", "wpa_daemon", "pgrep", "pkill", "kill"})
            fake_from(tool, std::string(tool) + ".sh");
    }
    std::string calls() const { return read_text(fake_dir / "calls.log"); }
    // The line the fakes log for this call (they quote as bash's printf %q does).
    static std::string call_line(const std::vector<std::string>& argv) {
        std::string cmd = "/bin/bash -c 'printf %s \"$0\"; printf \" %q\" \"$@\"'";
        for (const auto& a : argv) {
            std::string q = "'";
            for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            cmd += " " + q + "'";
        }
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }
    bool called(const std::vector<std::string>& argv) const { return called(call_line(argv)); }
    bool called(const std::string& line) const {
        std::istringstream lines(calls());
        std::string l;
        while (std::getline(lines, l))
            if (l == line) return true;
        return false;
    }
    bool called_tool(const std::string& tool) const { return testsupport::log_names_tool(calls(), tool); }

    // Runs one operation on the runtime and waits for its answer.
    template <class T>
    T await(boost::asio::awaitable<T> op) {
        return testsupport::run_and_wait(runtime, std::move(op));
    }

    fs::path fake_dir;
    Runtime runtime{4};
};

inline bool iface_exists(const std::string& name) { return fs::exists("/sys/class/net/" + name); }

inline bool process_alive(int pid) {
    // A zombie counts as gone: it has ended.
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace rigtest
