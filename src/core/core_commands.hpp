#pragma once
// Version, platform and configuration commands.
#include <string>

#include "core/config.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

struct AppState;

inline constexpr const char* app_version_text = "0.1.0";

std::string app_version();
// Constants of the build, keys in sorted order.
Json platform_info();

Json config_get(AppState& state);
Status config_set(AppState& state, const Config& cfg);
std::string role_get(AppState& state);
Status role_set(AppState& state, Role role);
std::string role_default();
Result<std::string> pair_token_rotate(AppState& state);
