#pragma once
// Outcomes of baseline checks, criteria tests and probes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/async_lock.hpp"
#include "core/json_reader.hpp"

enum class ResultStatus { pass, fail, warn, skip, not_configured, pending };
template <>
inline constexpr std::array enum_names<ResultStatus> = {
    std::pair{ResultStatus::pass, "pass"}, std::pair{ResultStatus::fail, "fail"},
    std::pair{ResultStatus::warn, "warn"}, std::pair{ResultStatus::skip, "skip"},
    std::pair{ResultStatus::not_configured, "not_configured"}, std::pair{ResultStatus::pending, "pending"}};

struct BaselineResult {
    std::string test_id;
    ResultStatus status = ResultStatus::pending;
    std::string message;
    std::optional<std::string> evidence;
    std::uint64_t duration_ms = 0;
    std::int64_t ran_at = 0;
};

RECORD_FIELDS(BaselineResult, field("test_id", &BaselineResult::test_id), field("status", &BaselineResult::status),
              field("message", &BaselineResult::message), field("evidence", &BaselineResult::evidence),
              field("duration_ms", &BaselineResult::duration_ms), field("ran_at", &BaselineResult::ran_at));

struct CriteriaResult {
    std::string test_id;
    ResultStatus status = ResultStatus::pending;
    std::string message;
    std::map<std::string, double> metrics;
    std::optional<std::string> evidence;
    std::uint64_t duration_ms = 0;
    std::int64_t ran_at = 0;
};

// Test ids come from the page and from paired Consoles, so the result maps hash with a
// key drawn once per process rather than a fixed function.
struct KeyedStringHash {
    std::size_t operator()(const std::string& s) const noexcept;
};
template <class T>
using ResultMap = std::unordered_map<std::string, T, KeyedStringHash>;

// The criteria results store (AppState.criteria_results).
using CriteriaResults = Shared<ResultMap<CriteriaResult>>;
