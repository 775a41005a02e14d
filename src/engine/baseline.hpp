#pragma once
// Readiness checks of the Agent machine: the result builders, the check picker, the
// readers of tool output they share, and the operations behind the three commands.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/result_map.hpp"
#include "engine/results.hpp"

class Runtime;

using CheckClock = std::chrono::steady_clock;

inline constexpr std::size_t baseline_evidence_limit_bytes = 800;

// Empty gives none; more than 800 bytes is cut at a character boundary and "…" appended.
std::optional<std::string> clamp_evidence(std::string text);

// Stamps duration (whole ms since `started`) and the Unix time now; evidence is clamped.
BaselineResult make_baseline_result(std::string_view test_id, ResultStatus status, std::string message,
                                    std::optional<std::string> evidence, CheckClock::time_point started);


// What the checks use: the store their results go to, the settings (copied when each
// check starts) and the runtime whose blocking pool reads files under /sys.
struct BaselineState {
    Shared<ResultMap<BaselineResult>> results;
    const GuardedConfig& config;
    Runtime& runtime;
};

// Picks the check for `test_id` (exact match) and runs it; never fails: an unknown id
// gives a "fail" record.
boost::asio::awaitable<BaselineResult> run_baseline_check(BaselineState state, std::string test_id);

// Runs one check and stores its result in place of any earlier one with that id.
boost::asio::awaitable<BaselineResult> baseline_run_one(BaselineState state, std::string test_id);
// Every baseline check of the catalogue, one after the other, each stored as it ends.
boost::asio::awaitable<std::vector<BaselineResult>> baseline_run_all(BaselineState state);
// A copy of the stored results, in the store's own order.
boost::asio::awaitable<std::vector<BaselineResult>> baseline_results(Shared<ResultMap<BaselineResult>> results);

// ---- readers of tool output ---------------------------------------------------------
// Round-trip times in ms from the "time=" of `ping` reply lines.
std::vector<float> ping_times(std::string_view text);
// Up to two numbers: the leading digits of the first two '.'-separated pieces.
std::vector<std::uint32_t> kernel_major_minor(std::string_view text);
