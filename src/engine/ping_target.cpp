/*
 * Two stateless helpers: one copies the environment value into its own string, the other tests the
 * first character.
 */
#include "engine/ping_target.hpp"

#include <cstdlib>

std::optional<std::string> default_ping_target() {
    if (const char* env = std::getenv("RIRAZODUZ_DEFAULT_PING_TARGET"); env != nullptr && *env != '\0')
        return std::string(env);
    return std::nullopt;
}

bool is_safe_ping_host(std::string_view host) { return !host.starts_with('-'); }
