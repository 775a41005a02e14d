// Picks a criteria test by its id; the tests that are not built answer fixed records.
#include <array>
#include <iterator>

#include "engine/criteria.hpp"

namespace {
// Both pointers refer to string literals, which live as long as the program, so the tables can be
// constexpr and need no cleanup.
struct FixedAnswer {
    const char* id;
    const char* message;
};

// Ids answered with the status skip. To build one of these tests, add it to a runnable table; that
// table is searched first, so an entry left here would no longer be reached.
constexpr std::array skipped_tests{
    FixedAnswer{"capacity_scalability", "Multi-STA scalability needs Linux + virtual STAs (Phase 2c)."},
    FixedAnswer{"capacity_interleaved", "Interleaved multi-client traffic needs Linux + virtual STAs (Phase 2c)."},
    FixedAnswer{"roaming_reliability", "Roaming needs 2 APs + Linux + monitor card (Phase 2c)."},
    FixedAnswer{"roaming_gap", "Roaming gap needs monitor-card timing (Phase 2c)."},
    FixedAnswer{"roaming_time_variance", "Handoff-time distribution needs 2 APs + Linux (Phase 2c)."},
    FixedAnswer{"app_voice_g711", "G.711 CBR generator + MOS scoring not implemented (Phase 3)."},
    FixedAnswer{"app_video_cbr", "CBR video generator not implemented (Phase 3)."},
    FixedAnswer{"app_video_vbr", "VBR video generator not implemented (Phase 3)."},
    FixedAnswer{"compat_mixed_generations",
                "Mixed 11n/ac/ax client testing needs multiple hardware clients (Phase 2c)."},
    FixedAnswer{"compat_legacy_coexist", "Legacy 11a/g client testing needs legacy hardware client (Phase 2c)."},
};

// Ids answered with not_configured instead of skip. The table an id stands in decides its status,
// and the message is just text for the reader.
constexpr std::array unconfigured_tests{
    FixedAnswer{"range_dl", "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3)."},
    FixedAnswer{"range_ul", "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3)."},
    FixedAnswer{"range_ul_dl_baseline", "Baseline UL+DL at 0 dB \u2014 needs wired-RF hookup (Phase 3)."},
    FixedAnswer{"range_mcs_sweep", "Fixed-MCS sweep needs driver hooks + attenuator (Phase 3)."},
};

// The tests that run tools, apart from the iperf3 ones of throughput_tests().
constexpr NamedCriteriaTest station_and_link_tests[] = {
    {"basic_association", basic_association},
    {"basic_authentication", basic_authentication},
    {"basic_dhcp", basic_dhcp},
    {"basic_link_rate", [](Config) { return basic_link_rate(); }},
    {"basic_ping_rtt", basic_ping_rtt},
    {"capacity_assoc_burst", capacity_assoc_burst},
    {"app_http_get", app_http_get},
};

// Linear search that works on built-in arrays and std::array alike, as long as the entries have an
// id. The result points into the table, so the table must outlive it. Since id is a std::string,
// the comparison is by characters and not by pointer.
template <class Table>
auto find_by_id(const Table& table, const std::string& id) -> decltype(&*std::begin(table)) {
    for (const auto& entry : table)
        if (id == entry.id) return &entry;
    return nullptr;
}
}  // namespace

boost::asio::awaitable<CriteriaResult> run_criteria_test(const GuardedConfig& config, std::string test_id) {
    // The tests work on a copy: no lock is held while they run.
    Config cfg = config.copy();
    // Used for the unknown-id result at the end. A test that runs takes its own start time.
    const Instant dispatch_start = std::chrono::steady_clock::now();

    // Runnable tests come first, then the fixed answers, and the first match wins. The Config copy
    // is moved into the chosen test, which owns it for the whole run.
    const NamedCriteriaTest* test = find_by_id(station_and_link_tests, test_id);
    if (!test) test = find_by_id(throughput_tests(), test_id);
    if (test) co_return co_await test->run(std::move(cfg));
    if (const FixedAnswer* a = find_by_id(skipped_tests, test_id)) co_return skip_result(test_id, a->message);
    if (const FixedAnswer* a = find_by_id(unconfigured_tests, test_id))
        co_return not_configured_result(test_id, a->message, std::chrono::steady_clock::now());

    // Reached when no table holds the id. The caller gets an ordinary failed result carrying the
    // id as given, so it can be stored and listed like any other.
    co_return make_criteria_result(test_id, ResultStatus::fail, "unknown criteria id: " + test_id, {}, std::nullopt,
                                   dispatch_start);
}
