#pragma once
// The Agent end of the link: the token-guarded WebSocket endpoint, its status, the UDP
// echo port beside it and the machine's LAN addresses.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/async_lock.hpp"
#include "core/config.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "link/link_status.hpp"

class Runtime;

// A request's parameters as the frame carried them, with the first key repeated at their
// own level (the last occurrence is the one kept in `value`).
struct RequestParams {
    Json value;
    std::optional<std::string> repeated_key;
};

// Runs one request method of a Console: its result, or its failure text. The table of
// methods lives with the command table; the link only calls it.
using AgentMethodCall = std::function<boost::asio::awaitable<Result<Json>>(std::string method, RequestParams params)>;

struct AgentLimits {
    // From the accept to the end of the opening handshake; also bounds every closing
    // handshake, whoever starts it, from its start to the socket's end.
    std::chrono::milliseconds handshake{10000};
    // The whole request head, from the request line through the blank line.
    std::size_t header_bytes = 8 * 1024;
    std::size_t message_bytes = 16 * 1024 * 1024;
    // What the messages being read may hold across all connections, partial ones included.
    std::size_t message_budget_bytes = 256 * 1024 * 1024;
    // From a message's first frame to its last; the time between messages has no limit.
    std::chrono::milliseconds message_arrival{30000};
    // Messages larger than this are parsed one at a time across the Agent.
    std::size_t large_message_bytes = 1024 * 1024;
};

// What the Agent server owns or calls.
struct AgentServerContext {
    Runtime* runtime = nullptr;
    std::shared_ptr<const GuardedConfig> config;
    Shared<AgentServerStatus> status;
    std::shared_ptr<AgentConnections> connections;
    PageEventSink events;
    AgentMethodCall methods;
    AgentLimits limits;
};

// The Agent role's start-up task: binds the listener and the echo socket, publishes the
// status, starts the accept loop and the echo responder, and ends. Failures go to standard
// error and the status only.
boost::asio::awaitable<void> run_agent_server(AgentServerContext ctx);

// The pair-token check of one upgrade request target ("/?token=..."): the first "token"
// piece of the query decides, its value compared byte for byte (in constant time) and never
// decoded. An empty token admits nobody.
bool check_pair_token(std::string_view target, std::string_view token);

// Closes every connection admitted under a token other than the one now in `config`. Called
// after each change of agent_pair_token in memory.
void agent_token_changed(AgentConnections& connections, const GuardedConfig& config);

// Tests only: `fault` is called at points where a task of the server could fail ("accept
// loop" after each accept, "console" once a connection is counted in); what it throws ends
// that task as any exception would.
void set_agent_fault_for_tests(AgentConnections& connections, std::function<void(std::string_view task)> fault);

// A copy of the status, under its read lock.
boost::asio::awaitable<AgentServerStatus> agent_status(Shared<AgentServerStatus> status);

// Every address of every interface but 127.0.0.0/8 and ::1, as text (IPv6 as RFC 5952 writes
// it, without a zone), byte-sorted, without repeats. Fails with "getifaddrs: " and the system's text.
Result<std::vector<std::string>> agent_lan_ips();

// Echoes every datagram (its first 256 bytes) on the bound socket `fd` to its sender until
// `stop`; datagrams from ports below 1024 or from the echo port itself get no answer.
// Blocks its thread.
void udp_echo_loop(int fd, std::stop_token stop);

// The echo responder on a thread of its own, with its socket. Dropping it stops the thread
// and closes the socket.
class UdpEcho {
public:
    explicit UdpEcho(int fd);
    ~UdpEcho();
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

private:
    int fd_;
    std::jthread thread_;
};

// Starts the responder on a bound socket, or fails when no thread can be started.
Result<std::unique_ptr<UdpEcho>> start_udp_echo(boost::asio::ip::udp::socket socket);
