#pragma once
// Shared by the engine tests: running a coroutine to its end, the baseline's members of the
// shared state with a chosen configuration, and a private PATH of fake tools.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/result_map.hpp"
#include "core/runtime.hpp"
#include "engine/baseline.hpp"
#include "support/run_to_end.hpp"

namespace engine_test {

namespace fs = std::filesystem;

// Starts `work` on the runtime; its value arrives through the future. Wrapped in an
// optional because co_spawn needs a default-constructible value (Result<T> has none).
template <class T>
std::future<std::optional<T>> spawn_future(Runtime& runtime, boost::asio::awaitable<T> work) {
    auto wrapped = [](boost::asio::awaitable<T> w) -> boost::asio::awaitable<std::optional<T>> {
        co_return co_await std::move(w);
    };
    return boost::asio::co_spawn(runtime.executor(), wrapped(std::move(work)), boost::asio::use_future);
}

template <class T>
T await_on(Runtime& runtime, boost::asio::awaitable<T> work) {
    return testsupport::run_and_wait(runtime, std::move(work));
}

inline fs::path make_temp_dir(const char* stem) {
    std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(templ.data());
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PATH holding only the tools a test gives, each the shared fake with the test's own
// behaviour script; every other tool is missing. Restores PATH when it goes.
class FakeTools {
public:
    FakeTools() : root_(make_temp_dir("rirazoduz-engine")), bin_(root_ / "bin"), calls_(root_ / "fake") {
        fs::create_directories(bin_);
        fs::create_directories(calls_);
        const fs::path fakes = RIRAZODUZ_FAKES_DIR;
        fs::copy_file(fakes / "_fake", bin_ / "_fake");
        // The fake wrapper finds its framework with these two.
        for (const char* tool : {"dirname", "basename"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin_ / tool);
        if (const char* p = ::getenv("PATH")) old_path_ = p;
        ::setenv("PATH", bin_.c_str(), 1);
        ::setenv("RIRAZODUZ_FAKE_DIR", calls_.c_str(), 1);
    }
    ~FakeTools() {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("RIRAZODUZ_FAKE_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // `tool` now runs `script` (bash, with the tool's arguments).
    void give(const std::string& tool, const std::string& script) {
        write_file(bin_ / tool, "#!/bin/bash\nexec \"$(dirname \"$0\")/_fake\" \"$(basename \"$0\")\" \"$@\"\n");
        fs::permissions(bin_ / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        write_file(calls_ / (tool + ".sh"), script);
    }
    // Every call of a fake so far: the tool's name and its arguments, one call a line.
    std::string calls() const { return read_file(calls_ / "calls.log"); }

private:
    fs::path root_, bin_, calls_;
    std::string old_path_;
};

// Puts the system's own tools on PATH for one test.
class SystemPath {
public:
    SystemPath() {
        if (const char* p = ::getenv("PATH")) old_ = p;
        ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    }
    ~SystemPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// What the baseline checks own of the shared state, made as the application makes it.
struct BaselineMembers {
    Shared<ResultMap<BaselineResult>> baseline_results = make_shared_locked<ResultMap<BaselineResult>>();
    GuardedConfig config;
    Runtime& runtime;

    BaselineMembers(Config cfg, Runtime& rt) : runtime(rt) { config.value = std::move(cfg); }
};

inline std::shared_ptr<BaselineMembers> baseline_members(Config cfg, Runtime& runtime) {
    return std::make_shared<BaselineMembers>(std::move(cfg), runtime);
}

inline BaselineState baseline_of(BaselineMembers& s) { return BaselineState{s.baseline_results, s.config, s.runtime}; }

inline Config loopback_config() {
    Config cfg = config_missing_values();
    cfg.role = Role::agent;
    cfg.console_agent_addr = "127.0.0.1";
    return cfg;
}

}  // namespace engine_test
