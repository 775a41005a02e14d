#include "engine/ping_target.hpp"

#include <cstdlib>

// A build may set its own default with -DRIRAZODUZ_DEFAULT_PING_TARGET="\"a.b.c.d\"".
#ifndef RIRAZODUZ_DEFAULT_PING_TARGET
#define RIRAZODUZ_DEFAULT_PING_TARGET "1.1.1.1"
#endif

std::string default_ping_target() {
    if (const char* env = std::getenv("RIRAZODUZ_DEFAULT_PING_TARGET"); env != nullptr && *env != '\0') return env;
    return RIRAZODUZ_DEFAULT_PING_TARGET;
}

bool is_safe_ping_host(std::string_view host) { return !host.starts_with('-'); }
