#pragma once
// The Console end of the link: one WebSocket connection to the paired Agent, its status,
// and remote calls of the Agent's methods over it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "link/link_status.hpp"

class Runtime;

struct ConsoleLimits {
    // Lookup, TCP connect and opening handshake together; also bounds a closing handshake.
    std::chrono::milliseconds connect{15000};
    std::size_t message_bytes = 16 * 1024 * 1024;
};

// What the Console link owns or calls.
struct ConsoleContext {
    Runtime* runtime = nullptr;
    std::shared_ptr<const GuardedConfig> config;
    std::shared_ptr<ConsoleLinkState> link;
    Shared<ConsoleStatus> status;
    PageEventSink events;
};

// The limits of every later connect of this link (tests shorten them).
void set_console_limits(ConsoleLinkState& link, ConsoleLimits limits);
// Tests only, before any connect: `fault` is called by each connection's reader after every
// message it reads ("reader") and by its writer before every message it writes ("writer");
// what it throws ends that task.
void set_console_fault_for_tests(ConsoleLinkState& link, std::function<void(std::string_view task)> fault);

// Connects to the Agent of the configuration (address, port and token read now) and makes
// that connection the current link: the status after it, or "connect {target}: {why}".
boost::asio::awaitable<Result<ConsoleStatus>> console_connect(ConsoleContext ctx);
// Ends the current link, if any, with the reason "user disconnect".
boost::asio::awaitable<void> console_disconnect(ConsoleContext ctx);
// A copy of the status; `pending_requests` is the number of calls waiting for a reply now.
boost::asio::awaitable<ConsoleStatus> console_status(std::shared_ptr<ConsoleLinkState> link, Shared<ConsoleStatus> status);
// One connect 300 ms after start, when the address, port and token are all set.
boost::asio::awaitable<void> console_auto_reconnect(ConsoleContext ctx);

// Runs `method` on the Agent and waits at most `limit` for its answer: the Agent's result,
// its error text unchanged, or the link's own failure text.
boost::asio::awaitable<Result<Json>> remote_call(std::shared_ptr<ConsoleLinkState> link, std::string method,
                                                 Json params, std::chrono::seconds limit);

// The address the current connection reached, when a link is up and was opened for
// `console_agent_addr` (the probes' echo target); none otherwise.
boost::asio::awaitable<std::optional<boost::asio::ip::address>> console_agent_address(
    std::shared_ptr<ConsoleLinkState> link, std::string console_agent_addr);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view bytes);

inline constexpr const char* console_not_connected_text = "console not connected \u2014 pair to an agent first";
