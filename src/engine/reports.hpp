#pragma once
// The report store's records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

struct ReportSummary {
    std::string run_id;
    std::string test_id;
    std::string test_name;
    std::int64_t started_at = 0;
    std::uint32_t duration_secs = 0;
    std::string verdict;
    std::string headline;
};

struct Report {
    ReportSummary summary;
    Json metrics;
    std::string notes;
};

RECORD_FIELDS(ReportSummary, field("run_id", &ReportSummary::run_id), field("test_id", &ReportSummary::test_id),
              field("test_name", &ReportSummary::test_name), field("started_at", &ReportSummary::started_at),
              field("duration_secs", &ReportSummary::duration_secs), field("verdict", &ReportSummary::verdict),
              field("headline", &ReportSummary::headline));
RECORD_FIELDS(Report, field("summary", &Report::summary), field("metrics", &Report::metrics),
              field("notes", &Report::notes));

// ---- operations ---------------------------------------------------------------------
using ReportStore = Shared<std::vector<Report>>;

// Summaries of every stored report, in stored order.
boost::asio::awaitable<std::vector<ReportSummary>> reports_list(ReportStore reports);
// The first stored report with that run id, or none.
boost::asio::awaitable<std::optional<Report>> reports_get(ReportStore reports, std::string run_id);
// "json" (two-space indent) or "csv" (a header line and one line of values).
boost::asio::awaitable<Result<std::string>> reports_export(ReportStore reports, std::string run_id, std::string format);

// The export texts of one report, for the command above and its tests.
std::string report_json_text(const Report& report);
std::string report_csv_text(const Report& report);
