#include "engine/ping_target.hpp"

#include <cstdlib>

// The build's default comes from the CMake setting of the same name.
#ifndef RIRAZODUZ_DEFAULT_PING_TARGET
#error "RIRAZODUZ_DEFAULT_PING_TARGET must be defined by the build"
#endif

std::string default_ping_target() {
    if (const char* env = std::getenv("RIRAZODUZ_DEFAULT_PING_TARGET"); env != nullptr && *env != '\0') return env;
    return RIRAZODUZ_DEFAULT_PING_TARGET;
}

bool is_safe_ping_host(std::string_view host) { return !host.starts_with('-'); }
