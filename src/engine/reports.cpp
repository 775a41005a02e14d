/*
 * Reads the shared report store and turns single reports into JSON or CSV text. Listing and lookup
 * each hold the store's read lock and hand back copies, so callers never keep a reference into the
 * vector. Export builds on the lookup: it formats its own copy after the lock has been released.
 */
#include "engine/reports.hpp"


using boost::asio::awaitable;

namespace {
// RFC 4180: a field holding a separator, a quote or a line break is quoted, its quotes doubled.
std::string csv_field(const std::string& value) {
    // A plain field passes through unchanged. Otherwise a,"b" becomes "a,""b""".
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The pointer refers into the vector itself, so it is valid only while the caller holds the
// store's lock.
const Report* find_report(const std::vector<Report>& reports, const std::string& run_id) {
    for (const auto& r : reports)
        if (r.summary.run_id == run_id) return &r;
    return nullptr;
}
}  // namespace

std::string report_json_text(const Report& report) {
    // With the replace handler, invalid UTF-8 in a stored string becomes the replacement
    // character; the default handler would throw.
    return record_to_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string report_csv_text(const Report& report) {
    const ReportSummary& s = report.summary;
    return "run_id,test,verdict,headline\n" + csv_field(s.run_id) + "," + csv_field(s.test_name) + "," +
           csv_field(s.verdict) + "," + csv_field(s.headline) + "\n";
}

awaitable<std::vector<ReportSummary>> reports_list(ReportStore reports) {
    std::vector<ReportSummary> out;
    auto guard = co_await reports->lock.read();
    for (const auto& r : reports->value) out.push_back(r.summary);
    co_return out;
}

awaitable<std::optional<Report>> reports_get(ReportStore reports, std::string run_id) {
    auto guard = co_await reports->lock.read();
    const Report* found = find_report(reports->value, run_id);
    if (!found) co_return std::nullopt;
    // The copy is made before the guard is destroyed, so no writer can change the report halfway.
    co_return *found;
}

awaitable<Result<std::string>> reports_export(ReportStore reports, std::string run_id, std::string format) {
    std::optional<Report> report = co_await reports_get(std::move(reports), run_id);
    if (!report) co_return error("report not found");
    if (format == "json") co_return report_json_text(*report);
    if (format == "csv") co_return report_csv_text(*report);
    co_return error("unsupported format: " + format);
}
