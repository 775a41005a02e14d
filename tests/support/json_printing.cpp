#include "support/json_printing.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

namespace nlohmann {
void PrintTo(const ordered_json& value, std::ostream* os) { *os << value; }
}  // namespace nlohmann
