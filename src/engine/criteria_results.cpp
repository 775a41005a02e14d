/*
 * Builds criteria results and keeps the latest one for each test id in a store shared through
 * AppState. Every result made here passes through make_criteria_result(), which limits the
 * evidence and stamps the duration and time. The run functions await a test first and take the
 * store's write lock afterwards, so readers are not blocked while a test is running. Readers get
 * copies made under the read lock.
 */
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/text.hpp"
#include "engine/catalogue.hpp"
#include "engine/criteria.hpp"

std::optional<std::string> truncate_evidence(std::optional<std::string> evidence) {
    // Missing and empty evidence both end as none, so a reader has a single case to check for.
    if (!evidence || evidence->empty()) return std::nullopt;
    return shorten_utf8(std::move(*evidence), criteria_evidence_limit_bytes);
}

CriteriaResult make_criteria_result(std::string test_id, ResultStatus status, std::string message, Metrics metrics,
                                    std::optional<std::string> evidence, Instant start) {
    // Taken before the fields are filled, so trimming the evidence does not count towards the
    // test's duration.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    CriteriaResult r;
    r.test_id = std::move(test_id);
    r.status = status;
    r.message = std::move(message);
    r.metrics = std::move(metrics);
    r.evidence = truncate_evidence(std::move(evidence));
    // The count is signed and the field unsigned: without the clamp, a start time later than now
    // would wrap to a huge duration. Fractions are cut off, so 1.9 ms is stored as 1.
    r.duration_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    r.ran_at = unix_now();
    return r;
}

CriteriaResult skip_result(std::string test_id, std::string message) {
    // The start time is now, so a skipped test reports a duration of about zero.
    return make_criteria_result(std::move(test_id), ResultStatus::skip, std::move(message), {}, std::nullopt,
                                std::chrono::steady_clock::now());
}

CriteriaResult not_configured_result(std::string test_id, std::string message, Instant start) {
    return make_criteria_result(std::move(test_id), ResultStatus::not_configured, std::move(message), {},
                                std::nullopt, start);
}

CriteriaResult clone_criteria_result(const CriteriaResult& result) { return result; }

Json criteria_result_to_value(const CriteriaResult& result) {
    // A default nlohmann::json object keeps its keys sorted, at every nesting level, so passing
    // the text through one does the ordering. The second parse turns the sorted text back into the
    // project's Json type.
    nlohmann::json sorted = nlohmann::json::parse(json_text(record_to_json(result)));
    return Json::parse(sorted.dump());
}

boost::asio::awaitable<void> store_criteria_result(AppState& state, const CriteriaResult& result) {
    co_await store_criteria_result(state.criteria_results, result);
}

// The store handle is taken by value, so the coroutine holds its own while it waits for the lock.
// The result is a reference and must stay alive until the await ends. The guard is released when
// the coroutine finishes.
boost::asio::awaitable<void> store_criteria_result(CriteriaResults store, const CriteriaResult& result) {
    auto guard = co_await store->lock.write();
    store->value.insert_or_assign(result.test_id, clone_criteria_result(result));
}

boost::asio::awaitable<CriteriaResult> criteria_run_one(std::shared_ptr<AppState> state, std::string test_id) {
    // The state is passed on as a copy of the shared pointer, because it is needed again for
    // storing.
    CriteriaResult result = co_await run_criteria_test(state, std::move(test_id));
    co_await store_criteria_result(*state, result);
    co_return result;
}

boost::asio::awaitable<std::vector<CriteriaResult>> criteria_results(std::shared_ptr<AppState> state) {
    auto store = state->criteria_results;
    std::vector<CriteriaResult> out;
    auto guard = co_await store->lock.read();
    out.reserve(store->value.size());
    for (const auto& [id, result] : store->value) out.push_back(clone_criteria_result(result));
    co_return out;
}

boost::asio::awaitable<std::vector<CriteriaResult>> run_all_criteria(std::shared_ptr<AppState> state) {
    std::vector<CriteriaResult> out;
    // Strictly one after another: the tests share the receiver's port and the test interfaces.
    for (const std::string& id : builtin_ids(TestSection::criteria)) {
        // A failed or skipped test is a result like any other, so it does not stop the remaining
        // ones.
        CriteriaResult result = co_await run_criteria_test(state, id);
        // Storing comes before the move below, which empties the local result. It also lets
        // criteria_results() show finished tests while later ones still run.
        co_await store_criteria_result(*state, result);
        out.push_back(std::move(result));
    }
    co_return out;
}
