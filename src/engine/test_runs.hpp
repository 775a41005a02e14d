#pragma once
// Recorded test runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json_reader.hpp"

enum class TestRunStatus { pending, running, passed, failed, cancelled };
template <>
inline constexpr std::array enum_names<TestRunStatus> = {
    std::pair{TestRunStatus::pending, "pending"}, std::pair{TestRunStatus::running, "running"},
    std::pair{TestRunStatus::passed, "passed"}, std::pair{TestRunStatus::failed, "failed"},
    std::pair{TestRunStatus::cancelled, "cancelled"}};

struct TestRun {
    std::string run_id;
    std::string test_id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;
    TestRunStatus status = TestRunStatus::pending;
    std::string notes;
};
