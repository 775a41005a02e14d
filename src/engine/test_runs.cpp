#include "engine/test_runs.hpp"

#include "core/app_state.hpp"
#include "core/text.hpp"

using boost::asio::awaitable;

awaitable<Result<TestRun>> start_test_run(AppState& state, std::string test_id) {
    // Check and replace under one write lock, so two concurrent starts cannot both win.
    auto guard = co_await state.active_run->lock.write();
    auto& stored = state.active_run->value;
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

awaitable<void> cancel_active_run(AppState& state) {
    auto guard = co_await state.active_run->lock.write();
    auto& stored = state.active_run->value;
    if (!stored) co_return;
    stored->status = TestRunStatus::cancelled;
    stored->finished_at = unix_now();
}

awaitable<std::optional<TestRun>> clone_active_run(AppState& state) {
    auto guard = co_await state.active_run->lock.read();
    co_return state.active_run->value;
}

Json test_run_to_value(const TestRun& run) {
    return with_sorted_keys(record_to_json(run));
}
