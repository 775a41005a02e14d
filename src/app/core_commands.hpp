#pragma once
// Version, platform and configuration commands.
#include <string>

#include "core/config.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"

std::string app_version();
// Constants of the build, keys in sorted order.
Json platform_info();

Json config_get(const GuardedConfig& config);
// Saves, then replaces the record in memory; a failed save changes nothing.
Status config_set(GuardedConfig& config, const Config& cfg);
std::string role_get(const GuardedConfig& config);
Status role_set(GuardedConfig& config, Role role);
std::string role_default();
Result<std::string> pair_token_rotate(GuardedConfig& config);
