#pragma once
// The reader for JSON that outside programs print (iperf3's reports). Such output is not
// ours to refuse: a key repeated in one object (iperf3 writes its socket buffer sizes once
// per stream) keeps the last value, at the place of the first. Nesting stays limited to
// json_max_depth, and only white space may follow the value. Records from the page and
// from Consoles go through parse_json_strict instead.
#include <string_view>

#include "core/json_reader.hpp"
#include "core/result.hpp"

Result<Json> parse_tool_json(std::string_view text);
