#pragma once
// What the rest of the program sees of the Agent–Console link: the two status records, the
// opaque state of each end, and the page-event callable the link emits through.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/record_fields.hpp"
#include "core/page_events.hpp"

struct AgentServerStatus {
    bool listening = false;
    std::optional<std::string> bound_addr;
    std::uint32_t connected_consoles = 0;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> started_at;
    std::optional<std::uint16_t> udp_echo_port;
};
RECORD_FIELDS(AgentServerStatus, field("listening", &AgentServerStatus::listening),
              field("bound_addr", &AgentServerStatus::bound_addr),
              field("connected_consoles", &AgentServerStatus::connected_consoles),
              field("last_error", &AgentServerStatus::last_error), field("started_at", &AgentServerStatus::started_at),
              field("udp_echo_port", &AgentServerStatus::udp_echo_port));

struct ConsoleStatus {
    std::string target;
    bool connected = false;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> connected_at;
    std::uint32_t pending_requests = 0;
};
RECORD_FIELDS(ConsoleStatus, field("target", &ConsoleStatus::target), field("connected", &ConsoleStatus::connected),
              field("last_error", &ConsoleStatus::last_error), field("connected_at", &ConsoleStatus::connected_at),
              field("pending_requests", &ConsoleStatus::pending_requests));

// The Agent server's live connections with the token each was admitted under (link/agent_server.cpp).
struct AgentConnections;
std::shared_ptr<AgentConnections> make_agent_connections();

// The Console's live link: target, pending replies, the writer of the current connection
// (link/console_link.cpp). Its lock comes before the ConsoleStatus lock.
struct ConsoleLinkState;
std::shared_ptr<ConsoleLinkState> make_console_link();

