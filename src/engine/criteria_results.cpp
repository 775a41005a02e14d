#include "core/text.hpp"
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
