#pragma once
// Outcomes of baseline checks, criteria tests and probes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/async_lock.hpp"
#include "core/record_fields.hpp"
#include "core/result_map.hpp"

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

// Named measurements of a criteria test or a probe.
using Metrics = std::map<std::string, double>;

struct CriteriaResult {
    std::string test_id;
    ResultStatus status = ResultStatus::pending;
    std::string message;
    Metrics metrics;
    std::optional<std::string> evidence;
    std::uint64_t duration_ms = 0;
    std::int64_t ran_at = 0;
};

RECORD_FIELDS(CriteriaResult, field("test_id", &CriteriaResult::test_id), field("status", &CriteriaResult::status),
              field("message", &CriteriaResult::message), field("metrics", &CriteriaResult::metrics),
              field("evidence", &CriteriaResult::evidence), field("duration_ms", &CriteriaResult::duration_ms),
              field("ran_at", &CriteriaResult::ran_at));

// The criteria results store (AppState.criteria_results): the criteria tests and the probes
// keep their results in it.
using CriteriaStore = Shared<ResultMap<CriteriaResult>>;
