#pragma once
// Text helpers of the criteria tests (inside the engine only): the line reader of the tool
// outputs they parse.
#include <string_view>
#include <vector>

namespace criteria_text {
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
