// Catalogue, test run, report and baseline commands, in table order. Each row decodes its
// arguments and calls the module's operation.
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "engine/baseline.hpp"
#include "engine/catalogue.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"

using boost::asio::awaitable;

namespace {

using Row = awaitable<CommandResult> (*)(AppState&, const CommandArgs&);

// The row is a template argument, so the body captures nothing (GCC 12 mishandles the
// captures of coroutine lambdas).
template <Row row>
CommandBody body() {
    // The shared_ptr is taken by value and lives in the coroutine frame, which keeps the AppState
    // alive while the row is suspended. args is only a reference, so the caller has to keep it
    // alive until the awaitable finishes.
    return [](std::shared_ptr<AppState> state, const CommandArgs& args) -> awaitable<CommandResult> {
        // Awaiting the row here, and not just returning its awaitable, is what holds state until
        // the row is done.
        co_return co_await row(*state, args);
    };
}

// Awaits nothing; it is a coroutine only to fit the Row signature.
awaitable<CommandResult> tests_list_builtin_row(AppState&, const CommandArgs&) {
    co_return write_value(builtin_tests());
}

awaitable<CommandResult> tests_run_row(AppState& s, const CommandArgs& a) {
    auto test_id = a.required<std::string>("testId");
    // A missing or undecodable argument becomes the command's result, and no run is started. The
    // other rows with arguments follow the same pattern.
    if (!test_id) co_return test_id.take_error();
    co_return json_result(co_await start_test_run(s, std::move(test_id).value()));
}

awaitable<CommandResult> tests_cancel_row(AppState& s, const CommandArgs&) {
    co_await cancel_active_run(s);
    // There is no value to report, so the reply is JSON null, sent once cancel_active_run has
    // finished.
    co_return Json(nullptr);
}

awaitable<CommandResult> tests_active_row(AppState& s, const CommandArgs&) {
    co_return write_value(co_await clone_active_run(s));
}

awaitable<CommandResult> reports_list_row(AppState& s, const CommandArgs&) {
    co_return write_value(co_await reports_list(s));
}

awaitable<CommandResult> reports_get_row(AppState& s, const CommandArgs& a) {
    auto run_id = a.required<std::string>("runId");
    if (!run_id) co_return run_id.take_error();
    co_return write_value(co_await reports_get(s, run_id.value()));
}

// Arguments are checked in order: if both are bad, the error is the one for runId and format isn't
// looked at. Both strings live in this coroutine's frame, so they outlast the awaited export.
awaitable<CommandResult> reports_export_row(AppState& s, const CommandArgs& a) {
    auto run_id = a.required<std::string>("runId");
    if (!run_id) co_return run_id.take_error();
    auto format = a.required<std::string>("format");
    if (!format) co_return format.take_error();
    co_return json_result(co_await reports_export(s, run_id.value(), format.value()));
}

awaitable<CommandResult> baseline_run_one_row(AppState& s, const CommandArgs& a) {
    auto test_id = a.required<std::string>("testId");
    if (!test_id) co_return test_id.take_error();
    co_return write_value(co_await baseline_run_one(s, std::move(test_id).value()));
}

awaitable<CommandResult> baseline_run_all_row(AppState& s, const CommandArgs&) {
    co_return write_value(co_await baseline_run_all(s));
}

awaitable<CommandResult> baseline_results_row(AppState& s, const CommandArgs&) {
    co_return write_value(co_await baseline_results(s));
}

}  // namespace

// Binds each command name to its row. A new command needs a row function above and an entry here;
// without the entry its row is never reached.
void add_engine_commands(CommandTable& table) {
    table.push_back({"tests_list_builtin", body<tests_list_builtin_row>()});
    table.push_back({"tests_run", body<tests_run_row>()});
    table.push_back({"tests_cancel", body<tests_cancel_row>()});
    table.push_back({"tests_active", body<tests_active_row>()});
    table.push_back({"reports_list", body<reports_list_row>()});
    table.push_back({"reports_get", body<reports_get_row>()});
    table.push_back({"reports_export", body<reports_export_row>()});
    table.push_back({"baseline_run_one", body<baseline_run_one_row>()});
    table.push_back({"baseline_run_all", body<baseline_run_all_row>()});
    table.push_back({"baseline_results", body<baseline_results_row>()});
}
