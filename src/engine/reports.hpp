#pragma once
// The report store's records.
#include <cstdint>
#include <string>

#include "core/json_reader.hpp"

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
