/*
 * Registers the three criteria commands, each a coroutine that takes the shared state, awaits the
 * matching engine call and writes its value as the reply. A test that fails still gives a
 * successful command whose result carries the failed status.
 */
#include "core/commands.hpp"
#include "engine/criteria.hpp"

// Criteria test commands: run one, run all, list the stored results.
void add_criteria_commands(CommandTable& table) {
    table.push_back({"criteria_run_one",
                     [](std::shared_ptr<AppState> state, const CommandArgs& args) -> boost::asio::awaitable<CommandResult> {
                         // A testId that is missing or cannot be read ends the command here with
                         // an error, before a test starts. An unknown id passes this check and
                         // comes back as a failed result.
                         auto id = args.required<std::string>("testId");
                         if (!id) co_return id.take_error();
                         CriteriaResult result = co_await criteria_run_one(state, std::move(id).value());
                         co_return write_value(result);
                     }});
    table.push_back({"criteria_run_all",
                     [](std::shared_ptr<AppState> state, const CommandArgs&) -> boost::asio::awaitable<CommandResult> {
                         std::vector<CriteriaResult> results = co_await run_all_criteria(state);
                         co_return write_value(results);
                     }});
    table.push_back({"criteria_results",
                     [](std::shared_ptr<AppState> state, const CommandArgs&) -> boost::asio::awaitable<CommandResult> {
                         std::vector<CriteriaResult> results = co_await criteria_results(state);
                         co_return write_value(results);
                     }});
}
