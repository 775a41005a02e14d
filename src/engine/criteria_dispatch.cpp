// Picks a criteria test by its id; the tests that are not built answer fixed records.
#include <array>

#include "core/app_state.hpp"
#include "engine/criteria.hpp"

namespace {
struct FixedAnswer {
    const char* id;
    const char* message;
};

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

constexpr std::array unconfigured_tests{
    FixedAnswer{"range_dl", "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3)."},
    FixedAnswer{"range_ul", "Attenuator sweep requires Mini-Circuits RCDAT driver (Phase 3)."},
    FixedAnswer{"range_ul_dl_baseline", "Baseline UL+DL at 0 dB \u2014 needs wired-RF hookup (Phase 3)."},
    FixedAnswer{"range_mcs_sweep", "Fixed-MCS sweep needs driver hooks + attenuator (Phase 3)."},
};

template <std::size_t N>
const FixedAnswer* find_answer(const std::array<FixedAnswer, N>& table, const std::string& id) {
    for (const FixedAnswer& a : table)
        if (id == a.id) return &a;
    return nullptr;
}
}  // namespace

boost::asio::awaitable<CriteriaResult> run_criteria_test(std::shared_ptr<AppState> state, std::string test_id) {
    // The tests work on a copy: no lock is held while they run.
    Config cfg = state->config_copy();
    const Instant dispatch_start = std::chrono::steady_clock::now();

    if (test_id == "basic_association") co_return co_await basic_association(std::move(cfg));
    if (test_id == "basic_authentication") co_return co_await basic_authentication(std::move(cfg));
    if (test_id == "basic_dhcp") co_return co_await basic_dhcp(std::move(cfg));
    if (test_id == "basic_link_rate") co_return co_await basic_link_rate();
    if (test_id == "basic_ping_rtt") co_return co_await basic_ping_rtt(std::move(cfg));
    if (auto test = throughput_test(cfg, test_id)) co_return co_await std::move(*test);
    if (const FixedAnswer* a = find_answer(skipped_tests, test_id)) co_return skip_result(test_id, a->message);
    if (const FixedAnswer* a = find_answer(unconfigured_tests, test_id))
        co_return not_configured_result(test_id, a->message, std::chrono::steady_clock::now());
    if (test_id == "capacity_assoc_burst") co_return co_await capacity_assoc_burst(std::move(cfg));
    if (test_id == "app_http_get") co_return co_await app_http_get(std::move(cfg));

    co_return make_criteria_result(test_id, ResultStatus::fail, "unknown criteria id: " + test_id, {}, std::nullopt,
                                   dispatch_start);
}
