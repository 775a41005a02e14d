#pragma once
// Number formatting for the criteria tests' messages (inside the engine only).
#include <cstdio>
#include <string>

namespace criteria_text {
// `value` with `digits` digits after the decimal point.
inline std::string fixed(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}
}  // namespace criteria_text
