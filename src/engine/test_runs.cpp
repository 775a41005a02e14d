/*
 * Keeps a single slot for the current test run, with each operation taking the slot's lock for its
 * whole body. A start fills the slot, a cancel alters the run in place and a query copies it out.
 */
#include "engine/test_runs.hpp"

#include "core/text.hpp"

using boost::asio::awaitable;

awaitable<Result<TestRun>> start_test_run(Shared<std::optional<TestRun>> active_run, std::string test_id) {
    // Check and replace under one write lock, so two concurrent starts cannot both win.
    auto guard = co_await active_run->lock.write();
    auto& stored = active_run->value;
    // Only a running run blocks a start; one in another state is overwritten, and its record is
    // lost from the slot.
    if (stored && stored->status == TestRunStatus::running) co_return error("another test is already running");
    TestRun run;
    run.run_id = new_uuid_v4();
    run.test_id = std::move(test_id);
    run.started_at = unix_now();
    run.finished_at = std::nullopt;
    run.status = TestRunStatus::running;
    run.notes = test_run_notes;
    stored = run;
    co_return run;
}

awaitable<void> cancel_active_run(Shared<std::optional<TestRun>> active_run) {
    auto guard = co_await active_run->lock.write();
    auto& stored = active_run->value;
    if (!stored) co_return;
    stored->status = TestRunStatus::cancelled;
    stored->finished_at = unix_now();
}

awaitable<std::optional<TestRun>> tests_active(Shared<std::optional<TestRun>> active_run) {
    auto guard = co_await active_run->lock.read();
    co_return active_run->value;
}

