#include "app/core_commands.hpp"

#include <mutex>

#include "core/version.hpp"
#include "core/json_reader.hpp"

std::string app_version() { return program_version_text; }

// The preprocessor picks the values, so they describe the machine the program was built for.
Json platform_info() {
    Json out = Json::object();
#if defined(__x86_64__)
    out["arch"] = "x86_64";
#elif defined(__aarch64__)
    out["arch"] = "aarch64";
#else
    out["arch"] = "unknown";
#endif
#if defined(__linux__)
    out["linux"] = true;
    out["os"] = "linux";
#else
    out["linux"] = false;
    out["os"] = "unknown";
#endif
    return out;
}

Json config_get(const GuardedConfig& config) { return config_to_json(config.copy()); }

Status config_set(GuardedConfig& config, const Config& cfg) {
    // Save and replace under the one lock, so a role_set or token rotation beside this
    // call is neither lost in memory nor overwritten in the file.
    std::lock_guard l(config.lock);
    Status saved = save_config(cfg);
    if (!saved) return saved;
    // Reached only after a successful save, so a failed one leaves the old record in use.
    config.value = cfg;
    return success();
}

std::string role_get(const GuardedConfig& config) {
    std::lock_guard l(config.lock);
    return enum_name(config.value.role);
}

Status role_set(GuardedConfig& config, Role role) {
    std::lock_guard l(config.lock);
    config.value.role = role;
    return save_config(config.value);
}

std::string role_default() { return enum_name(Role::agent); }

Result<std::string> pair_token_rotate(GuardedConfig& config) {
    std::lock_guard l(config.lock);
    config.value.agent_pair_token = generate_pair_token();
    Status saved = save_config(config.value);
    if (!saved) return saved.take_error();
    return config.value.agent_pair_token;
}
