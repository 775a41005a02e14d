// Wall time of a batch of 64 virtual stations against one, with fake tools whose
// association takes 1 s. Run it under tests/ns-run (the target rig_batch_bench_run does):
// it makes real bridge interfaces and fake supplicant daemons.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "rig/stations.hpp"

namespace fs = std::filesystem;

namespace {

// Times create_batch for 1 and for 64 stations, once with each of two sets of fake tools, and
// reports how the two times compare. The tools are chosen through the environment: main sets PATH
// and the fakes' directory before each call of measure, which blocks in await for every batch. The
// exit status tells whether all 64 stations associated, not whether the ratio met its goal.
template <class T>
T await(Runtime& runtime, boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
}

// Only the creation is timed. The stations are destroyed after the clock has been read, so each
// call starts with none left from the one before.
double batch_seconds(Runtime& runtime, std::uint32_t count, std::uint32_t& succeeded) {
    StationStore store = new_station_store();
    auto start = std::chrono::steady_clock::now();
    StationBatchOutcome out = await(runtime, create_batch(store, {"wlan0", count, "lab", std::nullopt, std::nullopt}));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    succeeded = out.succeeded;
    await(runtime, stations_destroy_all(store));
    return secs;
}

}  // namespace

struct Timing {
    double one = 0, batch = 0;
    std::uint32_t ok_one = 0, ok_batch = 0;
};

// Keeps the fastest of three rounds, the one least disturbed by other load. The success counts are
// overwritten each time and so belong to the last round.
Timing measure(Runtime& runtime) {
    Timing t{1e9, 1e9};
    batch_seconds(runtime, 1, t.ok_one);  // warm-up
    for (int round = 0; round < 3; ++round) {
        t.one = std::min(t.one, batch_seconds(runtime, 1, t.ok_one));
        t.batch = std::min(t.batch, batch_seconds(runtime, 64, t.ok_batch));
    }
    return t;
}

void report(const char* what, const Timing& t) {
    std::printf("%s\n  one station:  %.3f s (%u associated)\n  64 stations:  %.3f s (%u associated)\n"
                "  ratio:        %.2fx (goal <= 1.5x)\n",
                what, t.one, t.ok_one, t.batch, t.ok_batch, t.batch / t.one);
}

// Creates an empty directory and points the fakes to it, so no state carries over between the two
// measurements. mkdtemp writes the final name into templ.
fs::path fresh_dir() {
    std::string templ = "/tmp/rig-bench-XXXXXX";
    fs::path dir = ::mkdtemp(templ.data());
    ::setenv("RIRAZODUZ_FAKE_DIR", dir.c_str(), 1);
    return dir;
}

int main() {
    const std::string fakes = fs::weakly_canonical(RIRAZODUZ_FAKES_DIR).string();
    const char* path = std::getenv("PATH");
    // Without the fakes in first place, the system's own tools would be run.
    if (!path || std::string(path).rfind(fakes + ":", 0) != 0) {
        std::fprintf(stderr, "rig_batch_bench: run it under tests/ns-run\n");
        return 2;
    }
    const std::string test_path = path;
    // Cuts the fakes' directory and its colon: "/f:/usr/bin" becomes "/usr/bin".
    const std::string system_path = test_path.substr(fakes.size() + 1);
    Runtime runtime;

    // The tests' fakes: every call logged, each a few bash processes.
    fs::path dir = fresh_dir();
    const fs::path fixtures = fs::path(RIRAZODUZ_TESTS_DIR) / "rig" / "fixtures";
    for (const char* tool : {"iw", "wpa_supplicant", "wpa_daemon", "pgrep", "pkill", "kill"})
        fs::copy_file(fixtures / (std::string(tool) + ".sh"), dir / (std::string(tool) + ".sh"));
    std::ofstream(dir / "id.sh") << "echo 0\n";
    std::ofstream(dir / "assoc_delay") << "1\n";
    // Lists wlan0, the interface that batch_seconds asks for.
    std::ofstream(dir / "iw_dev.txt") << "phy#0\n\tInterface wlan0\n";
    Timing with_test_fakes = measure(runtime);
    fs::remove_all(dir);

    // Lean fakes (bench/rig_fakes) and the real pgrep and ip: closer to real tools' cost.
    dir = fresh_dir();
    ::setenv("PATH", (std::string(RIRAZODUZ_BENCH_FAKES_DIR) + ":" + system_path).c_str(), 1);
    Timing with_lean_fakes = measure(runtime);
    ::setenv("PATH", test_path.c_str(), 1);
    fs::remove_all(dir);

    report("lean fakes:", with_lean_fakes);
    report("test fakes (logged, several bash processes per call):", with_test_fakes);
    // Both runs must have associated all 64 in their last round for a status of 0.
    return with_lean_fakes.ok_batch == 64 && with_test_fakes.ok_batch == 64 ? 0 : 1;
}
