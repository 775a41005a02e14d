#pragma once
#include <cstdint>

// The Agent's UDP echo port beside its listen port: the next one, and 65535 stays 65535.
// The Agent binds it and the Console's probes aim at it, so both ends take it from here.
constexpr std::uint16_t echo_port_for(std::uint16_t listen_port) {
    return listen_port == 65535 ? listen_port : static_cast<std::uint16_t>(listen_port + 1);
}
