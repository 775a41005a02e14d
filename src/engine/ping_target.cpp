#include "engine/ping_target.hpp"

#include <cstdlib>

namespace {
// A public DNS resolver: reachable from almost any network that reaches the internet.
constexpr const char* public_resolver = "1.1.1.1";
}  // namespace

std::string default_ping_target() {
    if (const char* env = std::getenv("RIRAZODUZ_DEFAULT_PING_TARGET"); env != nullptr && *env != '\0') return env;
    return public_resolver;
}

bool is_safe_ping_host(std::string_view host) { return !host.starts_with('-'); }
