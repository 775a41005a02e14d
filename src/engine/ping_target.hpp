#pragma once
// The address a reachability check pings when the Agent has no LAN receiver set, and the
// one rule every value handed to `ping` must pass.
#include <optional>
#include <string>
#include <string_view>

// The setting lives in the environment variable RIRAZODUZ_DEFAULT_PING_TARGET (a public
// DNS resolver's address, as the operator chooses); none while it is unset or empty. Read
// on every call.
std::optional<std::string> default_ping_target();

// What the ping checks answer when neither a LAN receiver nor a default target is set.
inline constexpr const char* no_ping_target_text =
    "no ping target configured (set console_agent_addr in this Agent's config.json and restart it, "
    "or RIRAZODUZ_DEFAULT_PING_TARGET)";

// `ping` takes its target as a positional argument, so a value that begins with "-"
// would be read as options: such a value is never passed to it.
bool is_safe_ping_host(std::string_view host);
