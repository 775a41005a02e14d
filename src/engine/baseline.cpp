/*
 * Runs baseline checks by id and keeps the latest result for each id in a shared map.
 * run_baseline_check looks the id up in a fixed table and runs its function with a new
 * CheckContext; baseline_run_one and baseline_run_all pass the outcome to store_result, and
 * baseline_results copies the map out. These functions reach the map only under its lock.
 * ping_times and kernel_major_minor are separate parsers that pull numbers out of text and skip
 * what they cannot read.
 */
#include "engine/baseline.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "core/text.hpp"
#include "engine/baseline_checks.hpp"
#include "engine/catalogue.hpp"

using boost::asio::awaitable;

namespace {

struct NamedCheck {
    const char* id;
    Check run;
};

// In catalogue order; the first equal id wins.
constexpr std::array<NamedCheck, 24> baseline_checks = {{
    {"bl_radio_primary_present", check_radio_primary_present},
    {"bl_radio_primary_driver", check_radio_primary_driver},
    {"bl_radio_capabilities", check_radio_capabilities},
    {"bl_radio_antenna_mask", check_radio_antenna_mask},
    {"bl_radio_monitor_present", check_radio_monitor_present},
    {"bl_rf_scan_returns", check_rf_scan_returns},
    {"bl_rf_noise_floor", check_rf_noise_floor},
    {"bl_rf_channel_utilization", check_rf_channel_utilization},
    {"bl_rf_attenuator_responds", check_rf_attenuator_responds},
    {"bl_sta_create_vif", check_sta_create_vif},
    {"bl_sta_mac_programmable", check_sta_mac_programmable},
    {"bl_sta_wpa_supplicant", check_sta_wpa_supplicant},
    {"bl_sta_iw_version", check_sta_iw_version},
    {"bl_traffic_iperf3", check_traffic_iperf3},
    {"bl_traffic_lan_ping", check_traffic_lan_ping},
    {"bl_traffic_lan_iperf3", check_traffic_lan_iperf3},
    {"bl_traffic_capture_tools", check_traffic_capture_tools},
    {"bl_ap_visible_in_scan", check_ap_visible_in_scan},
    {"bl_ap_can_associate", check_ap_can_associate},
    {"bl_ap_dhcp_lease", check_ap_dhcp_lease},
    {"bl_ap_lan_pingable", check_ap_lan_pingable},
    {"bl_ap_rssi_baseline", check_ap_rssi_baseline},
    {"bl_env_kernel_version", check_env_kernel_version},
    {"bl_env_regulatory_domain", check_env_regulatory_domain},
}};

awaitable<void> store_result(Shared<ResultMap<BaselineResult>> results, BaselineResult result) {
    // Taken only once the check has finished and held just for the insertion, so readers do not
    // wait while a check runs.
    auto guard = co_await results->lock.write();
    results->value.insert_or_assign(result.test_id, std::move(result));
}

}  // namespace

std::optional<std::string> clamp_evidence(std::string text) {
    // Empty text counts as no evidence, so a result carries either some text or nothing.
    if (text.empty()) return std::nullopt;
    return shorten_utf8(std::move(text), baseline_evidence_limit_bytes);
}

BaselineResult make_baseline_result(std::string_view test_id, ResultStatus status, std::string message,
                                    std::optional<std::string> evidence, CheckClock::time_point started) {
    // Read before the result is filled in, so trimming long evidence does not count towards the
    // duration. started must come from the same clock.
    const auto elapsed = CheckClock::now() - started;
    BaselineResult r;
    r.test_id = std::string(test_id);
    r.status = status;
    r.message = std::move(message);
    r.evidence = evidence ? clamp_evidence(std::move(*evidence)) : std::nullopt;
    r.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    r.ran_at = unix_now();
    return r;
}

awaitable<BaselineResult> run_baseline_check(BaselineState state, std::string test_id) {
    CheckContext context;
    context.config = state.config.copy();
    context.runtime = &state.runtime;
    const auto started = CheckClock::now();
    for (const auto& check : baseline_checks) {
        if (test_id == check.id) {
            // test_id can be moved from here because the next line leaves the function; the
            // message after the loop needs it only when no id matched.
            context.test_id = std::move(test_id);
            co_return co_await check.run(context);
        }
    }
    // An unknown id becomes an ordinary failed result rather than an exception, so
    // baseline_run_one stores it like any other.
    co_return make_baseline_result(test_id, ResultStatus::fail, "unknown baseline id: " + test_id, std::nullopt,
                                   started);
}

awaitable<BaselineResult> baseline_run_one(BaselineState state, std::string test_id) {
    BaselineResult result = co_await run_baseline_check(state, std::move(test_id));
    co_await store_result(state.results, result);
    co_return result;
}

awaitable<std::vector<BaselineResult>> baseline_run_all(BaselineState state) {
    std::vector<BaselineResult> results;
    for (auto& id : builtin_ids(TestSection::baseline)) {
        BaselineResult result = co_await run_baseline_check(state, std::move(id));
        // Checks run one after another, and each result is stored before the next check starts, so
        // baseline_results can show a run's progress. The map gets a copy, as the result is still
        // needed for the list.
        co_await store_result(state.results, result);
        results.push_back(std::move(result));
    }
    co_return results;
}

awaitable<std::vector<BaselineResult>> baseline_results(Shared<ResultMap<BaselineResult>> results) {
    std::vector<BaselineResult> out;
    // Held while the results are copied, so the list is one consistent state of the map and the
    // caller needs no lock to use it.
    auto guard = co_await results->lock.read();
    out.reserve(results->value.size());
    for (const auto& [id, result] : results->value) out.push_back(result);
    co_return out;
}

std::vector<float> ping_times(std::string_view text) {
    std::vector<float> times;
    for (std::string_view line : lines_of(text)) {
        if (const auto at = line.find("time="); at != std::string_view::npos) {
            std::string_view part = line.substr(at + 5);
            // Stops at a second "time=" in the same line, so a line gives at most one value, taken
            // from the first.
            part = part.substr(0, part.find("time="));
            std::string_view word = first_word(part);
            while (word.ends_with("ms")) word.remove_suffix(2);
            // "time=0.045 ms" gives 0.045 and "time=12ms" gives 12, its unit having been stripped.
            // "time=<1ms" leaves "<1", which is no number, so the line adds nothing.
            if (auto t = word_as_number<float>(word, {.plus_sign = true})) times.push_back(*t);
        }
    }
    return times;
}

std::vector<std::uint32_t> kernel_major_minor(std::string_view text) {
    std::vector<std::uint32_t> numbers;
    std::size_t pos = 0;
    // Looks at the first two dot-separated pieces: "6.8.0-45" gives 6 and 8, and "5.15-rc1" gives
    // 5 and 15, since reading stops at the first non-digit.
    for (int piece = 0; piece < 2; ++piece) {
        const auto dot = text.find('.', pos);
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        std::size_t digits = 0;
        while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + digits, value);
        // A piece with no leading digit, or with a number too large for 32 bits, is left out, so
        // the list holds from zero to two numbers and callers must check its size.
        if (digits > 0 && ec == std::errc()) numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return numbers;
}
