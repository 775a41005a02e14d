#pragma once
// Helpers every C++ test folder shares.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fake's call log holds a line for `tool` (its name alone, or followed by arguments).
inline bool log_names_tool(const std::string& calls_log, const std::string& tool) {
    std::istringstream lines(calls_log);
    std::string line;
    while (std::getline(lines, line))
        if (line == tool || line.rfind(tool + " ", 0) == 0) return true;
    return false;
}

}  // namespace testsupport
