#pragma once
// The address a reachability check pings when the Agent has no LAN receiver set, and the
// one rule every value handed to `ping` must pass.
#include <string>
#include <string_view>

// A public DNS resolver, unless the environment variable
// RIRAZODUZ_DEFAULT_PING_TARGET holds a non-empty value; read on every call.
std::string default_ping_target();

// `ping` takes its target as a positional argument, so a value that begins with "-"
// would be read as options: such a value is never passed to it.
bool is_safe_ping_host(std::string_view host);
