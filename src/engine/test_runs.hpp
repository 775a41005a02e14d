#pragma once
// Recorded test runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"

// Each enumerator needs its pair in the table below, since that table holds the text for each
// status.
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
    // Empty while the run has not finished; a start leaves it empty and a cancel fills it.
    std::optional<std::int64_t> finished_at;
    TestRunStatus status = TestRunStatus::pending;
    std::string notes;
};

RECORD_FIELDS(TestRun, field("run_id", &TestRun::run_id), field("test_id", &TestRun::test_id),
              field("started_at", &TestRun::started_at), field("finished_at", &TestRun::finished_at),
              field("status", &TestRun::status), field("notes", &TestRun::notes));

// ---- operations ---------------------------------------------------------------------
inline constexpr const char* test_run_notes = "Phase 1 stub — no real execution yet";

// Records a new running run unless the stored one is still running.
boost::asio::awaitable<Result<TestRun>> start_test_run(Shared<std::optional<TestRun>> active_run, std::string test_id);
// Marks the stored run cancelled (whatever its status) with the time now; never fails.
boost::asio::awaitable<void> cancel_active_run(Shared<std::optional<TestRun>> active_run);
// A copy of the stored run whatever its status, so a cancelled run is still returned; none before
// the first start.
boost::asio::awaitable<std::optional<TestRun>> tests_active(Shared<std::optional<TestRun>> active_run);
