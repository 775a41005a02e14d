// Reading time of large JSON objects: the strict reader must stay linear in the text's
// size, however many keys an object holds. Also times with_sorted_keys on such objects and
// a start-up load of a config.json full of unknown keys. Run: `cmake --build <dir>
// --target json_reader_bench_run`, or the binary with key counts as arguments (default
// 20000 200000 2000000).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/json_reader.hpp"

namespace fs = std::filesystem;

namespace {

// {"key0":0,"key1":1,...} with `keys` distinct keys.
std::string object_text(std::size_t keys, const char* prefix) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        if (i) text += ',';
        text += '"';
        text += prefix;
        text += std::to_string(i);
        text += "\":";
        text += std::to_string(i);
    }
    text += '}';
    return text;
}

// The same values as an array: the linear yardstick.
std::string array_text(std::size_t values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values; ++i) {
        if (i) text += ',';
        text += std::to_string(i);
    }
    text += ']';
    return text;
}

template <class F>
double best_seconds(int rounds, F&& run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "json_reader_bench: %s failed\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
    if (counts.empty()) counts = {20000, 200000, 2000000};

    std::printf("%10s %12s %12s %12s %12s\n", "keys", "text MB", "object s", "array s", "s per MB");
    for (std::size_t n : counts) {
        const std::string object = object_text(n, "key");
        const std::string array = array_text(n);
        const int rounds = n > 1000000 ? 1 : 3;
        const double obj_s = best_seconds(rounds, [&] { check(parse_json_strict(object).ok(), "object"); });
        const double arr_s = best_seconds(rounds, [&] { check(parse_json_strict(array).ok(), "array"); });
        const double mb = static_cast<double>(object.size()) / 1e6;
        std::printf("%10zu %12.2f %12.3f %12.3f %12.3f\n", n, mb, obj_s, arr_s, obj_s / mb);
    }

    // with_sorted_keys, which every Agent reply and event payload passes through: one object
    // of that many keys, and an array of objects of four keys each holding as many in all.
    // Linear-logarithmic: the time per key grows only with the logarithm of the count.
    std::printf("\n%10s %14s %14s %16s\n", "keys", "object s", "ns per key", "nested s");
    for (std::size_t n : counts) {
        const Json object = parse_json_strict(object_text(n, "key")).value();
        Json nested = Json::array();
        for (std::size_t i = 0; i < n / 4; ++i)
            nested.push_back(Json::object({{"d", i}, {"c", "x"}, {"b", Json::array()}, {"a", nullptr}}));
        const int rounds = n > 1000000 ? 1 : 3;
        std::size_t sorted_keys = 0;
        const double obj_s = best_seconds(rounds, [&] { sorted_keys = with_sorted_keys(object).size(); });
        check(sorted_keys == n, "sorted object");
        const double nested_s = best_seconds(rounds, [&] { sorted_keys = with_sorted_keys(nested).size(); });
        check(sorted_keys == n / 4, "sorted nested");
        std::printf("%10zu %14.3f %14.1f %16.3f\n", n, obj_s, obj_s * 1e9 / static_cast<double>(n), nested_s);
    }

    // A config.json with the 18 keys after 200,000 unknown ones, loaded as at start-up.
    std::string dir_template = (fs::temp_directory_path() / "rirazoduz-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(dir_template.data());
    std::string text = object_text(200000, "unknown_");
    text.pop_back();
    text += ",\"role\":\"agent\",\"agent_listen_port\":9000}";
    std::ofstream(dir / "config.json", std::ios::binary) << text;
    PathEnvironment env = process_environment();
    env.getenv = [dir](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "RIRAZODUZ_DATA_DIR") return dir.string();
        return std::nullopt;
    };
    Config loaded;
    const double load_s = best_seconds(3, [&] { loaded = load_config(env); });
    fs::remove_all(dir);
    check(loaded.role == Role::agent && loaded.agent_listen_port == 9000, "config load");
    std::printf("load_config, 200000 unknown keys (%.2f MB): %.3f s\n", static_cast<double>(text.size()) / 1e6,
                load_s);
    return 0;
}
