#pragma once
// Text helpers of the criteria tests (inside the engine only): number formatting for their
// messages and the line and token readers of the tool outputs they parse.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace criteria_text {
inline constexpr std::string_view blanks = " \t\r\n\v\f";

// `value` with `digits` digits after the decimal point. Always a point: the window's
// toolkit switches the process to the desktop's locale, which printf would follow.
inline std::string fixed(double value, int digits) {
    char buf[400];  // room for any double written in full
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    if (ec != std::errc{}) return "?";
    return std::string(buf, end);
}

inline std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

inline std::string_view first_token(std::string_view s) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    s.remove_prefix(first);
    return s.substr(0, s.find_first_of(blanks));
}

inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}
}  // namespace criteria_text
