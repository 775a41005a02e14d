// The Agent's WebSocket endpoint: the listener, the pair-token check of each upgrade, and
// one task per Console that reads its frames one at a time and answers each request.
#include "link/agent_server.hpp"

#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "link/link_detail.hpp"
#include "link/wire.hpp"
#include "link/ws_stream.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using link_detail::emit;
using link_detail::endpoint_text;
using link_detail::log_line;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
using Ws = websocket::stream<beast::tcp_stream>;

// Compares every byte whatever the first difference; only the length shows.
bool same_bytes(std::string_view a, std::string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() != b.size() ? 1u : 0u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

std::string current_token(const GuardedConfig& config) {
    std::lock_guard l(config.lock);
    return config.value.agent_pair_token;
}

// One connected Console. Its fields are touched only on the connection's strand.
struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
    Ws ws;
    bool writing = false;
    bool close_requested = false;
    bool ended = false;

    // Starts the closing handshake now, or after the reply being written.
    void request_close() {
        if (ended || close_requested) return;
        close_requested = true;
        if (!writing) start_close();
    }
    void start_close() {
        ws.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
    }
};

}  // namespace

struct AgentConnections {
    struct Entry {
        std::string token;
        std::weak_ptr<Session> session;
    };
    std::mutex lock;
    std::map<std::uint64_t, Entry> live;
    std::uint64_t next_id = 0;
};

std::shared_ptr<AgentConnections> make_agent_connections() { return std::make_shared<AgentConnections>(); }

namespace {

void close_on_strand(const std::shared_ptr<Session>& session) {
    asio::post(session->ws.get_executor(), [session] { session->request_close(); });
}

}  // namespace

bool check_pair_token(std::string_view target, std::string_view token) {
    if (token.empty()) return false;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return false;
    std::string_view query = target.substr(mark + 1);
    query = query.substr(0, query.find('?'));
    std::size_t pos = 0;
    for (;;) {
        const auto amp = query.find('&', pos);
        const std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) return false;
        if (piece.substr(0, eq) == "token") return same_bytes(piece.substr(eq + 1), token);
        if (amp == std::string_view::npos) return false;
        pos = amp + 1;
    }
}

void agent_token_changed(AgentConnections& connections, const GuardedConfig& config) {
    std::lock_guard l(connections.lock);
    const std::string token = current_token(config);
    for (auto& [id, entry] : connections.live)
        if (entry.token != token)
            if (auto session = entry.session.lock()) close_on_strand(session);
}

awaitable<AgentServerStatus> agent_status(Shared<AgentServerStatus> status) {
    auto guard = co_await status->lock.read();
    AgentServerStatus copy = status->value;
    co_return copy;
}

std::uint16_t echo_port_for(std::uint16_t listen_port) {
    return listen_port == 65535 ? listen_port : static_cast<std::uint16_t>(listen_port + 1);
}

namespace {

using Ctx = std::shared_ptr<const AgentServerContext>;

awaitable<void> change_count(const Ctx& ctx, bool up) {
    auto guard = co_await ctx->status->lock.write();
    auto& n = ctx->status->value.connected_consoles;
    if (up && n < UINT32_MAX) ++n;
    if (!up && n > 0) --n;
}

// The one answer to a text message, or none (responses and events are dropped).
awaitable<std::optional<std::string>> answer_text(const Ctx& ctx, std::string_view text) {
    Result<WireFrame> frame = parse_wire_frame(text);
    if (!frame) {
        WireFrame reply = WireResponse{"", std::nullopt, "parse: " + frame.error()};
        co_return wire_frame_text(reply);
    }
    auto* request = std::get_if<WireRequest>(&frame.value());
    if (!request) co_return std::nullopt;
    Result<Json> outcome = error("");
    try {
        RequestParams params{std::move(request->params), std::move(request->params_repeated_key)};
        outcome = co_await ctx->methods(request->method, std::move(params));
    } catch (const std::exception& e) {
        outcome = error(std::string("method ") + request->method + " failed: " + e.what());
    }
    WireFrame reply = outcome ? WireFrame(WireResponse{request->id, with_sorted_keys(outcome.value()), std::nullopt})
                              : WireFrame(WireResponse{request->id, std::nullopt, outcome.error()});
    co_return wire_frame_text(reply);
}

bool valid_upgrade(const http::request<http::empty_body>& req) {
    return websocket::is_upgrade(req) && !req[http::field::sec_websocket_key].empty() &&
           req[http::field::sec_websocket_version] == "13";
}

// Answers a refused request and closes; the deadline of the handshake still applies.
awaitable<void> refuse(Ws& ws, unsigned version, http::status status, std::string body) {
    http::response<http::string_body> res{status, version};
    res.body() = std::move(body);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(beast::get_lowest_layer(ws), res, as_result);
    (void)n;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
}

// The opening handshake; the token the connection was admitted under, or none.
awaitable<std::optional<std::string>> handshake(const Ctx& ctx, Ws& ws) {
    const auto deadline = std::chrono::steady_clock::now() + ctx->limits.handshake;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ctx->limits.header_bytes));
    beast::get_lowest_layer(ws).expires_at(deadline);
    auto [ec, n] = co_await http::async_read(beast::get_lowest_layer(ws), buffer, parser, as_result);
    (void)n;
    if (ec) co_return std::nullopt;
    http::request<http::empty_body> req = parser.release();
    std::string token = current_token(*ctx->config);
    if (!check_pair_token(std::string_view(req.target().data(), req.target().size()), token)) {
        if (valid_upgrade(req))
            co_await refuse(ws, req.version(), http::status::unauthorized, "bad or missing token");
        else
            co_await refuse(ws, req.version(), http::status::bad_request, "not a WebSocket upgrade");
        co_return std::nullopt;
    }
    // From here the WebSocket layer keeps the time; no idle limit, no pings of our own.
    beast::get_lowest_layer(ws).expires_never();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::nullopt;
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = left;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.read_message_max(ctx->limits.message_bytes);
    auto [aec] = co_await ws.async_accept(req, as_result);
    if (aec) co_return std::nullopt;
    // A closing handshake waits no longer than the opening one may take.
    limits.handshake_timeout = ctx->limits.handshake;
    ws.set_option(limits);
    co_return token;
}

// Counts the connection in, unless the token it came with is no longer the current one.
std::optional<std::uint64_t> admit(const Ctx& ctx, const std::shared_ptr<Session>& session, const std::string& token) {
    std::lock_guard l(ctx->connections->lock);
    if (token != current_token(*ctx->config)) return std::nullopt;
    const std::uint64_t id = ctx->connections->next_id++;
    ctx->connections->live.emplace(id, AgentConnections::Entry{token, session});
    return id;
}

void forget(const Ctx& ctx, std::uint64_t id) {
    std::lock_guard l(ctx->connections->lock);
    ctx->connections->live.erase(id);
}

bool clean_end(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::operation_aborted || ec == beast::error::timeout;
}

awaitable<void> serve_console(Ctx ctx, tcp::socket socket, std::string peer) {
    auto session = std::make_shared<Session>(std::move(socket));
    Ws& ws = session->ws;
    std::optional<std::string> token = co_await handshake(ctx, ws);
    if (!token) {
        log_line("[agent] " + peer + " rejected \u2014 bad or missing token");
        beast::get_lowest_layer(ws).close();
        co_return;
    }
    std::optional<std::uint64_t> id = admit(ctx, session, *token);
    if (!id) {
        session->ended = true;
        auto [cec] = co_await link_detail::ws_close(ws, websocket::close_code::policy_error);
        (void)cec;
        beast::get_lowest_layer(ws).close();
        co_return;
    }
    co_await change_count(ctx, true);
    Json event = Json::object();
    event["console_connected"] = true;
    event["peer"] = peer;
    emit(ctx->events, "agent-status", event);

    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [ec, n] = co_await link_detail::ws_read(ws, buffer);
        (void)n;
        if (ec) {
            if (!clean_end(ec) && !session->close_requested)
                log_line("[agent] client " + peer + " closed: " + ec.message());
            break;
        }
        if (!ws.got_text()) continue;
        std::optional<std::string> reply = co_await answer_text(ctx, link_detail::text_of(buffer));
        // Closing: the read above ends once the Console answers the close.
        if (!reply || session->close_requested) continue;
        session->writing = true;
        auto [wec, wn] = co_await link_detail::ws_write(ws, asio::buffer(*reply));
        (void)wn;
        session->writing = false;
        if (wec) {
            if (!session->close_requested) log_line("[agent] client " + peer + " closed: " + wec.message());
            break;
        }
        if (session->close_requested) session->start_close();
    }
    session->ended = true;
    forget(ctx, *id);
    co_await change_count(ctx, false);
    beast::get_lowest_layer(ws).close();
}

// The echo responder lives as long as the listener.
awaitable<void> accept_loop(Ctx ctx, tcp::acceptor acceptor, [[maybe_unused]] std::unique_ptr<UdpEcho> echo) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ctx->runtime->io()), as_result);
        if (ec) {
            log_line("[agent] accept error: " + ec.message());
            pause.expires_after(std::chrono::milliseconds(200));
            auto [tec] = co_await pause.async_wait(as_result);
            (void)tec;
            continue;
        }
        beast::error_code pec;
        const tcp::endpoint remote = socket.remote_endpoint(pec);
        std::string peer = pec ? std::string("unknown peer") : endpoint_text(remote);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_console(ctx, std::move(socket), std::move(peer)), asio::detached);
    }
}

// "a.b.c.d:port" or "[v6]:port"; nothing is looked up.
std::optional<tcp::endpoint> parse_socket_address(const std::string& text) {
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t number = 0;
    auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || perr != std::errc{} || end != port.data() + port.size()) return std::nullopt;
    beast::error_code ec;
    if (text.front() == '[') {
        auto v6 = asio::ip::make_address_v6(host, ec);
        if (ec || v6.scope_id() != 0) return std::nullopt;
        return tcp::endpoint(v6, number);
    }
    auto v4 = asio::ip::make_address_v4(host, ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(v4, number);
}

}  // namespace

awaitable<void> run_agent_server(AgentServerContext context) {
    auto ctx = std::make_shared<const AgentServerContext>(std::move(context));
    std::string addr;
    std::uint16_t port = 0;
    {
        std::lock_guard l(ctx->config->lock);
        addr = ctx->config->value.agent_listen_addr;
        port = ctx->config->value.agent_listen_port;
    }
    const std::string address_text = addr + ":" + std::to_string(port);
    std::optional<tcp::endpoint> endpoint = parse_socket_address(address_text);
    if (!endpoint) {
        log_line("[agent] failed to start: invalid socket address syntax");
        co_return;
    }

    tcp::acceptor acceptor(ctx->runtime->io());
    beast::error_code ec;
    acceptor.open(endpoint->protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(*endpoint, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) {
        {
            auto guard = co_await ctx->status->lock.write();
            ctx->status->value.listening = false;
            ctx->status->value.last_error = "bind " + endpoint_text(*endpoint) + ": " + ec.message();
        }
        log_line("[agent] failed to start: " + ec.message());
        co_return;
    }
    std::optional<std::string> bound;
    if (auto local = acceptor.local_endpoint(ec); !ec) bound = endpoint_text(local);

    std::optional<std::uint16_t> echo_port = echo_port_for(port);
    asio::ip::udp::socket echo(ctx->runtime->io());
    echo.open(endpoint->address().is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), ec);
    if (!ec) echo.bind(asio::ip::udp::endpoint(endpoint->address(), *echo_port), ec);
    if (ec) {
        log_line("[agent] UDP echo bind failed on port " + std::to_string(*echo_port) + ": " + ec.message());
        echo_port.reset();
    }
    std::unique_ptr<UdpEcho> responder;
    if (echo_port) {
        Result<std::unique_ptr<UdpEcho>> started = start_udp_echo(std::move(echo));
        if (started) {
            responder = std::move(started).value();
        } else {
            log_line("[agent] UDP echo failed to start: " + started.error());
            echo_port.reset();
        }
    }

    {
        auto guard = co_await ctx->status->lock.write();
        auto& s = ctx->status->value;
        s.listening = true;
        s.bound_addr = bound;
        s.started_at = unix_now();
        s.last_error.reset();
        s.udp_echo_port = echo_port;
    }
    Json event = Json::object();
    event["bound"] = bound ? Json(*bound) : Json(nullptr);
    event["listening"] = true;
    event["udp_echo_port"] = echo_port ? Json(*echo_port) : Json(nullptr);
    emit(ctx->events, "agent-status", event);

    asio::co_spawn(ctx->runtime->executor(), accept_loop(ctx, std::move(acceptor), std::move(responder)),
                   asio::detached);
}
