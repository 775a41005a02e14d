#pragma once
// How a failed assertion prints a JSON value: as the library writes it to a stream, by one
// printer compiled once (json_printing.cpp) instead of the library's writer compiled into
// every test file that compares JSON. The test binaries' shared precompiled header
// includes this, so every test file sees it.
#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

namespace nlohmann {
void PrintTo(const ordered_json& value, std::ostream* os);
}  // namespace nlohmann
