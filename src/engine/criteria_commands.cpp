// The criteria commands and the store behind them. They run tests through the dispatch, so
// they stand apart from the result builders (criteria_results.cpp) that the tests call.
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"

boost::asio::awaitable<void> store_criteria_result(CriteriaStore store, CriteriaResult result) {
    auto guard = co_await store->lock.write();
    store->value.insert_or_assign(result.test_id, std::move(result));
}

boost::asio::awaitable<CriteriaResult> criteria_run_one(CriteriaState state, std::string test_id) {
    CriteriaResult result = co_await run_criteria_test(state.config, std::move(test_id));
    co_await store_criteria_result(state.results, result);
    co_return result;
}

boost::asio::awaitable<std::vector<CriteriaResult>> criteria_results(CriteriaStore store) {
    std::vector<CriteriaResult> out;
    auto guard = co_await store->lock.read();
    out.reserve(store->value.size());
    for (const auto& [id, result] : store->value) out.push_back(result);
    co_return out;
}

boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(CriteriaState state) {
    std::vector<CriteriaResult> out;
    // Strictly one after another: the tests share the receiver's port and the test interfaces.
    for (const std::string& id : builtin_ids(TestSection::criteria)) {
        CriteriaResult result = co_await run_criteria_test(state.config, id);
        co_await store_criteria_result(state.results, result);
        out.push_back(std::move(result));
    }
    co_return out;
}
