#pragma once
// Status records of the two ends of the Agent–Console link.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/result.hpp"

struct AgentServerStatus {
    bool listening = false;
    std::optional<std::string> bound_addr;
    std::uint32_t connected_consoles = 0;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> started_at;
    std::optional<std::uint16_t> udp_echo_port;
};

// The Console's live link. `connected` is true exactly when `writer` is set.
struct ConsoleLink {
    std::string target;
    bool connected = false;
    // Request id to its one-shot reply slot: called once with the Agent's answer.
    std::map<std::string, std::function<void(Result<Json>)>> pending;
    // Hands one outgoing text message to the link's writer task; false once it has gone.
    std::optional<std::function<bool(std::string)>> writer;
};

struct ConsoleStatus {
    std::string target;
    bool connected = false;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> connected_at;
    std::uint32_t pending_requests = 0;
};
