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

#include "engine/results.hpp"

struct AppState;

using CheckClock = std::chrono::steady_clock;

inline constexpr std::size_t baseline_evidence_limit_bytes = 800;

// Empty gives none; more than 800 bytes is cut at a character boundary and "…" appended.
std::optional<std::string> clamp_evidence(std::string text);

// Stamps duration (whole ms since `started`) and the Unix time now; evidence is clamped.
BaselineResult make_baseline_result(std::string_view test_id, ResultStatus status, std::string message,
                                    std::optional<std::string> evidence, CheckClock::time_point started);

inline BaselineResult clone_baseline_result(const BaselineResult& result) { return result; }

// Keys in sorted byte order, as the Agent sends records to a Console.
Json baseline_result_to_value(const BaselineResult& result);

// Picks the check for `test_id` (exact match) and runs it; never fails: an unknown id
// gives a "fail" record.
boost::asio::awaitable<BaselineResult> run_baseline_check(AppState& state, std::string test_id);

// Runs one check and stores its result in place of any earlier one with that id.
boost::asio::awaitable<BaselineResult> baseline_run_one(AppState& state, std::string test_id);
// Every baseline check of the catalogue, one after the other, each stored as it ends.
boost::asio::awaitable<std::vector<BaselineResult>> baseline_run_all(AppState& state);
// A copy of the stored results, in the store's own order.
boost::asio::awaitable<std::vector<BaselineResult>> baseline_results(AppState& state);

// ---- readers of tool output ---------------------------------------------------------
// The names of the "Interface NAME" lines of an `iw dev` listing, in order.
std::vector<std::string> iw_interface_names(std::string_view text);
// Round-trip times in ms from the "time=" of `ping` reply lines.
std::vector<float> ping_times(std::string_view text);
// Up to two numbers: the leading digits of the first two '.'-separated pieces.
std::vector<std::uint32_t> kernel_major_minor(std::string_view text);
