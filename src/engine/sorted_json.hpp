#pragma once
// Records bound for a Console travel with their object keys in sorted byte order.
#include <algorithm>
#include <string>
#include <vector>

#include "core/json_reader.hpp"

inline Json with_sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(with_sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = with_sorted_keys(value.at(k));
    return out;
}
