// The Agent's WebSocket endpoint: the listener, the pair-token check of each upgrade, and
// one task per Console that reads its frames one at a time and answers each request.
#include "link/agent_server.hpp"

#include <malloc.h>

#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/echo_port.hpp"
#include "core/runtime.hpp"
#include "core/sockets.hpp"
#include "core/task_failure.hpp"
#include "core/text.hpp"
#include "link/link_detail.hpp"
#include "link/message_budget.hpp"
#include "link/wire.hpp"

using link_detail::emit;
using link_detail::endpoint_text;
using link_detail::log_line;

namespace {

using link_detail::as_result;
using link_detail::as_result_continuing;

// Compares every byte whatever the first difference; only the length shows.
bool same_bytes(std::string_view a, std::string_view b) {
    // Bytes past the shorter end count as 0, so the length flag is what keeps a text apart from
    // the same text with trailing zero bytes.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() != b.size() ? 1u : 0u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Returns a copy, so the config lock is released before the token is used and is never held across
// an await.
std::string current_token(const GuardedConfig& config) {
    std::lock_guard l(config.lock);
    return config.value.agent_pair_token;
}

// The server's own state beside what it was given: the budget of the messages being read
// (never less than one largest message needs, which could not complete otherwise) and the
// turn of the large ones' parsing.
struct Server : AgentServerContext {
    explicit Server(AgentServerContext context)
        : AgentServerContext(std::move(context)),
          budget(std::max(limits.message_budget_bytes, MessageBuffer::claim_for(limits.message_bytes)),
                 MessageBuffer::claim_for(limits.message_bytes)) {}
    mutable MessageBudget budget;
    mutable AsyncRwLock large_parse;
};
using Ctx = std::shared_ptr<const Server>;

struct Session;

// The TCP stream under a connection's WebSocket layer. Beast runs some closing handshakes
// inside a read, after a Close from the Console or when it fails the connection (invalid
// UTF-8, an oversized message), where no timeout applies (the no-idle rule keeps the
// stream's own off): this layer starts the connection's close deadline when such a close
// writes its frame or tears the stream down.
class WatchedStream {
public:
    using executor_type = beast::tcp_stream::executor_type;
    using next_layer_type = beast::tcp_stream;

    explicit WatchedStream(tcp::socket socket) : next_(std::move(socket)) {}
    executor_type get_executor() noexcept { return next_.get_executor(); }
    next_layer_type& next_layer() noexcept { return next_; }
    const next_layer_type& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        on_write();
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    Session* session = nullptr;
    void on_write();
    void on_teardown();

private:
    beast::tcp_stream next_;
};

template <class Handler>
void async_teardown(beast::role_type role, WatchedStream& stream, Handler&& handler) {
    stream.on_teardown();
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using Ws = websocket::stream<WatchedStream>;

void forget(const Ctx& ctx, std::uint64_t id);
awaitable<void> change_count(const Ctx& ctx, bool up);

// One connected Console. Its fields are touched only on the connection's strand.
struct Session : std::enable_shared_from_this<Session> {
    Session(Ctx server, tcp::socket socket)
        : ctx(std::move(server)),
          ws(std::move(socket)),
          message(ctx->budget, ctx->limits.message_bytes),
          close_deadline(ws.get_executor()),
          arrival_deadline(ws.get_executor()),
          close_finished(ws.get_executor(), asio::steady_timer::time_point::max()) {
        ws.next_layer().session = this;
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                peer_closed = true;
                arm_close_deadline();
            }
        });
    }

    Ctx ctx;
    Ws ws;
    MessageBuffer message;
    asio::steady_timer close_deadline;    // from the start of a close to the socket's end
    asio::steady_timer arrival_deadline;  // when the message being read runs out of time
    std::chrono::milliseconds arrival_left{0};  // its time while the clock stands
    asio::steady_timer close_finished;    // cancelled when a close started beside the read ends
    std::optional<std::uint64_t> id;      // while counted
    bool established = false;             // the opening handshake is done
    bool reading = false;                 // a read of the frame loop is pending
    bool close_requested = false;         // the Agent closes (a token change, a stalled message)
    bool close_started = false;
    bool close_done = false;
    bool peer_closed = false;             // the Console's Close arrived
    bool close_deadline_armed = false;
    bool cut = false;                     // the close deadline passed: the socket is closed
    bool ended = false;

    // Asks for the closing handshake. Beast allows one close beside one pending read, from
    // the stream's strand: while the loop waits in a read the close starts at once, and the
    // loop reads no more. Otherwise the loop starts it itself before it would read again
    // (after the reply it is working on): a read started after a close has begun finds the
    // stream's read state changed under it, and a cancelled read would mark the stream
    // failed and lose the Close.
    void request_close() {
        if (ended || close_requested || cut) return;
        close_requested = true;
        arm_close_deadline();
        if (reading) {
            close_started = true;
            ws.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {
                self->close_done = true;
                self->close_finished.cancel();
            });
        } else {
            message.cancel_wait();  // a loop waiting for room goes on to close
        }
    }



    // Every close ends within the limit: then the socket is closed and the connection no
    // longer counted, even while a method it asked for still runs.
    void arm_close_deadline() {
        if (ended || cut || close_deadline_armed) return;
        close_deadline_armed = true;
        close_deadline.expires_after(ctx->limits.handshake);
        close_deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->ended) return;
            self->cut = true;
            beast::get_lowest_layer(self->ws).close();
            self->message.cancel_wait();
            asio::co_spawn(self->ws.get_executor(), self->uncount(), asio::detached);
        });
    }

    // The time a message may take to arrive is the time the Agent waits for the Console's
    // bytes: while the Agent holds the connection back for room in the budget, the clock
    // stands, or a burst larger than the budget would close the very senders it held back.
    void start_arrival_clock() {
        arrival_left = ctx->limits.message_arrival;
        run_arrival_clock();
    }
    void run_arrival_clock() {
        arrival_deadline.expires_after(arrival_left);
        arrival_deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->message.in_message()) self->request_close();
        });
    }
    void stop_arrival_clock() {
        const auto left = arrival_deadline.expiry() - asio::steady_timer::clock_type::now();
        arrival_left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
        arrival_deadline.cancel();
    }

    // The close the loop starts, with no read pending.
    awaitable<void> close_from_loop();
    // Waits for a close started beside the read to end.
    awaitable<void> close_ended();
    // Room for the next read, from the budget when the buffer is full.
    awaitable<bool> make_room();
    // Counts the connection out, once.
    awaitable<void> uncount();
};

awaitable<void> Session::close_from_loop() {
    close_started = true;
    message.abandon();
    auto [ec] = co_await ws.async_close(websocket::close_code::policy_error, as_result);
    (void)ec;
    close_done = true;
}

awaitable<void> Session::close_ended() {
    if (close_done) co_return;
    auto [ec] = co_await close_finished.async_wait(as_result);
    (void)ec;
}

awaitable<bool> Session::make_room() {
    if (!message.in_message()) co_return co_await message.make_room();
    stop_arrival_clock();
    const bool room = co_await message.make_room();
    run_arrival_clock();
    co_return room;
}

awaitable<void> Session::uncount() {
    if (!id) co_return;
    const std::uint64_t was = *std::exchange(id, std::nullopt);
    forget(ctx, was);
    co_await change_count(ctx, false);
}

void WatchedStream::on_write() {
    if (session && session->established && !session->ws.is_open()) session->arm_close_deadline();
}

void WatchedStream::on_teardown() {
    if (session) session->arm_close_deadline();
}

}  // namespace

struct AgentConnections {
    struct Entry {
        std::string token;
        std::weak_ptr<Session> session;
    };
    std::mutex lock;
    std::map<std::uint64_t, Entry> live;
    std::uint64_t next_id = 0;
    std::function<void(std::string_view task)> fault_for_tests;  // set before the server starts
};

void set_agent_fault_for_tests(AgentConnections& connections, std::function<void(std::string_view task)> fault) {
    connections.fault_for_tests = std::move(fault);
}

std::shared_ptr<AgentConnections> make_agent_connections() { return std::make_shared<AgentConnections>(); }

namespace {

// Callers may run on another thread, so the request is posted to the session's own strand, where
// its flags may be touched.
void close_on_strand(const std::shared_ptr<Session>& session) {
    asio::post(session->ws.get_executor(), [session] { session->request_close(); });
}

}  // namespace

// Walks the query pieces in order and lets the first "token" key decide: "/?a=1&token=abc" matches
// "abc". A piece without "=" before that key refuses the request, and the value is compared as
// sent, with no percent-decoding.
bool check_pair_token(std::string_view target, std::string_view token) {
    // With no token configured every request is refused; otherwise an empty "token=" would match.
    if (token.empty()) return false;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return false;
    std::string_view query = target.substr(mark + 1);
    // The query ends at a second question mark; whatever follows it is ignored.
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

// The new token must already be in the config. Locks are taken connections first, then config, the
// same order as in admit; reversing one of them could deadlock.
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

namespace {

// The count stops at both ends of its range, so it cannot wrap to a huge number or back to 0.
awaitable<void> change_count(const Ctx& ctx, bool up) {
    auto guard = co_await ctx->status->lock.write();
    auto& n = ctx->status->value.connected_consoles;
    if (up && n < UINT32_MAX) ++n;
    if (!up && n > 0) --n;
}

// Reads the message into a frame and gives its buffer back; large ones one at a time, so
// that their parsing, many times their size, cannot add up across connections.
awaitable<Result<WireFrame>> read_message(const Ctx& ctx, MessageBuffer& message) {
    Result<WireFrame> frame = error("");
    if (message.size() > ctx->limits.large_message_bytes) {
        auto turn = co_await ctx->large_parse.write();
        frame = parse_wire_frame(message.text());
    } else {
        frame = parse_wire_frame(message.text());
    }
    message.clear();
    co_return frame;
}

// The one answer to a text message, or none (responses and events are dropped).
awaitable<std::optional<std::string>> answer_message(const Ctx& ctx, MessageBuffer& message) {
    Result<WireFrame> frame = co_await read_message(ctx, message);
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

// Answers a refused request, then lets the Console read the answer: the sending side is
// shut and what it still sends is read and dropped until it closes, so that no reset
// overtakes the answer. The deadline of the handshake still applies.
awaitable<void> refuse(beast::tcp_stream& stream, unsigned version, http::status status, std::string body) {
    http::response<http::string_body> res{status, version};
    res.body() = std::move(body);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, res, as_result);
    (void)n;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    char sink[4096];
    while (!ec) {
        auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), as_result);
        (void)rn;
        ec = rec;
    }
    stream.close();
}

enum class HeadRead { whole, too_large, failed };

// Reads the request head into `parser`: at most `limit` bytes from the request line through
// the blank line, however the head is split across reads (the parser's own limit counts only
// the fields of one pass). What follows the head stays in `buffer`.
awaitable<HeadRead> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                              http::request_parser<http::empty_body>& parser, std::size_t limit) {
    std::size_t parsed = 0;
    for (;;) {
        if (buffer.size() > 0) {
            beast::error_code ec;
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            parsed += used;
            if (ec == http::error::header_limit) co_return HeadRead::too_large;
            if (ec && ec != http::error::need_more) co_return HeadRead::failed;
            if (parser.is_header_done()) co_return parsed > limit ? HeadRead::too_large : HeadRead::whole;
            if (parsed + buffer.size() > limit) co_return HeadRead::too_large;
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), as_result);
        if (ec) co_return HeadRead::failed;
        buffer.commit(n);
    }
}

// The opening handshake; the token the connection was admitted under, or none.
awaitable<std::optional<std::string>> handshake(const Ctx& ctx, Ws& ws) {
    auto& stream = beast::get_lowest_layer(ws);
    const auto deadline = std::chrono::steady_clock::now() + ctx->limits.handshake;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ctx->limits.header_bytes));
    stream.expires_at(deadline);
    const HeadRead head = co_await read_head(stream, buffer, parser, ctx->limits.header_bytes);
    if (head == HeadRead::too_large) {
        co_await refuse(stream, 11, http::status::request_header_fields_too_large, "request head too large");
        co_return std::nullopt;
    }
    if (head != HeadRead::whole) co_return std::nullopt;
    http::request<http::empty_body> req = parser.release();
    std::string token = current_token(*ctx->config);
    if (!check_pair_token(std::string_view(req.target().data(), req.target().size()), token)) {
        if (valid_upgrade(req))
            co_await refuse(stream, req.version(), http::status::unauthorized, "bad or missing token");
        else
            co_await refuse(stream, req.version(), http::status::bad_request, "not a WebSocket upgrade");
        co_return std::nullopt;
    }
    if (buffer.size() > 0) {
        // A Console waits for the answer before it sends frames; those read with the head
        // would be lost.
        co_await refuse(stream, req.version(), http::status::bad_request, "data sent before the handshake's answer");
        co_return std::nullopt;
    }
    // From here the WebSocket layer keeps the time; no idle limit, no pings of our own.
    stream.expires_never();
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
    // Check and insertion share the lock that agent_token_changed holds. A token replaced during
    // the handshake is thus either seen here, or its change finds the new entry and closes it.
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

// Ends that are part of normal operation, such as a close, a dropped connection or a timeout; the
// read loop logs only the others.
bool clean_end(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::operation_aborted || ec == beast::error::timeout;
}

// An error that ends the loop is printed unless the connection was closing anyway.
void log_end(const Session& s, const std::string& peer, const beast::error_code& ec) {
    if (clean_end(ec) || s.close_requested || s.peer_closed || s.cut) return;
    log_line("[agent] client " + peer + " closed: " + ec.message());
}

// Reads the Console's messages one at a time into the connection's buffer, with room from
// the budget, and answers each request before the next is read.
awaitable<void> frame_loop(const std::shared_ptr<Session>& s, const std::string& peer) {
    const Ctx& ctx = s->ctx;
    Ws& ws = s->ws;
    for (;;) {
        if (s->cut) co_return;
        if (s->close_requested) {
            co_await s->close_from_loop();
            co_return;
        }
        if (!s->message.has_room() && !co_await s->make_room()) continue;
        s->reading = true;
        auto [ec, n] = co_await ws.async_read_some(s->message.free_space(), as_result_continuing);
        s->reading = false;
        s->message.commit(n);
        if (s->close_started) {
            s->message.abandon();
            co_await s->close_ended();
            co_return;
        }
        if (ec) {
            log_end(*s, peer, ec);
            co_return;
        }
        const bool done = ws.is_message_done();
        if (!done && !s->message.in_message()) {
            // A message that takes more than one read: it queues for room by its age, and
            // must arrive whole in time.
            s->message.begin_message();
            s->start_arrival_clock();
        }
        if (!done) continue;
        if (s->message.in_message()) {
            s->message.end_message();
            s->arrival_deadline.cancel();
        }
        if (!ws.got_text()) {
            s->message.clear();
            continue;
        }
        const bool large = s->message.size() > ctx->limits.large_message_bytes;
        std::optional<std::string> reply = co_await answer_message(ctx, s->message);
        if (reply && !s->cut) {
            auto [wec, wn] = co_await ws.async_write(asio::buffer(*reply), as_result_continuing);
            (void)wn;
            if (wec) {
                log_end(*s, peer, wec);
                co_return;
            }
        }
        // What the message and its parse took goes back to the system.
        if (large) malloc_trim(0);
    }
}

awaitable<void> serve_console(std::shared_ptr<Session> session, std::string peer) {
    const Ctx& ctx = session->ctx;
    Ws& ws = session->ws;
    std::optional<std::string> token = co_await handshake(ctx, ws);
    if (!token) {
        log_line("[agent] " + peer + " rejected \u2014 bad or missing token");
        beast::get_lowest_layer(ws).close();
        co_return;
    }
    session->established = true;
    std::optional<std::uint64_t> id = admit(ctx, session, *token);
    if (!id) {
        session->close_requested = true;
        session->arm_close_deadline();
        co_await session->close_from_loop();
        session->ended = true;
        session->close_deadline.cancel();
        beast::get_lowest_layer(ws).close();
        co_return;
    }
    session->id = id;
    co_await change_count(ctx, true);
    if (ctx->connections->fault_for_tests) ctx->connections->fault_for_tests("console");
    Json event = Json::object();
    event["console_connected"] = true;
    event["peer"] = peer;
    emit(ctx->events, "agent-status", event);

    co_await frame_loop(session, peer);

    session->ended = true;
    session->close_deadline.cancel();
    session->arrival_deadline.cancel();
    co_await session->uncount();
    beast::get_lowest_layer(ws).close();
}

// A connection whose task threw: closed and counted out like one that ended.
FailureReport session_failure(const std::shared_ptr<Session>& session, const std::string& peer) {
    return report_failure("[agent] client " + peer, [session](const std::string&) {
        session->ended = true;
        session->close_deadline.cancel();
        session->arrival_deadline.cancel();
        beast::get_lowest_layer(session->ws).close();
        asio::co_spawn(session->ws.get_executor(), session->uncount(), report_failure("[agent] client count"));
    });
}

awaitable<void> mark_not_listening(Ctx ctx, std::string text) {
    auto guard = co_await ctx->status->lock.write();
    auto& s = ctx->status->value;
    s.listening = false;
    s.last_error = "accept loop failed: " + text;
    s.udp_echo_port.reset();
}

// A listener whose loop threw is gone, and its echo responder with it.
FailureReport accept_loop_failure(const Ctx& ctx) {
    return report_failure("[agent] accept loop", [ctx](const std::string& text) {
        asio::co_spawn(ctx->runtime->executor(), mark_not_listening(ctx, text), report_failure("[agent] server status"));
    });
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
        if (ctx->connections->fault_for_tests) ctx->connections->fault_for_tests("accept loop");
        auto session = std::make_shared<Session>(ctx, std::move(socket));
        asio::co_spawn(session->ws.get_executor(), serve_console(session, peer), session_failure(session, peer));
    }
}

// "a.b.c.d:port" or "[v6]:port"; nothing is looked up.
std::optional<tcp::endpoint> parse_socket_address(const std::string& text) {
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        // "[::1]:9000" splits into host "::1" and port "9000".
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon separates the port, so an IPv6 address without brackets leaves colons in
        // the host and fails the IPv4 parse.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t number = 0;
    auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole text must be a number that fits 16 bits: "70000" overflows, and "80x" leaves a
    // character unread.
    if (port.empty() || perr != std::errc{} || end != port.data() + port.size()) return std::nullopt;
    beast::error_code ec;
    if (text.front() == '[') {
        auto v6 = asio::ip::make_address_v6(host, ec);
        // An address with a scope, such as a link-local one naming an interface, is refused.
        if (ec || v6.scope_id() != 0) return std::nullopt;
        return tcp::endpoint(v6, number);
    }
    auto v4 = asio::ip::make_address_v4(host, ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(v4, number);
}

}  // namespace

awaitable<void> run_agent_server(AgentServerContext context) {
    // Blocks above the threshold go back to the system when freed. A fixed threshold also
    // stops glibc from raising it after the first large free, which would keep later large
    // message buffers in its pools.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    auto ctx = std::make_shared<const Server>(std::move(context));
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
    if (Status listening = open_listener(acceptor, *endpoint); !listening) {
        {
            auto guard = co_await ctx->status->lock.write();
            ctx->status->value.listening = false;
            ctx->status->value.last_error = "bind " + endpoint_text(*endpoint) + ": " + listening.error();
        }
        log_line("[agent] failed to start: " + listening.error());
        co_return;
    }
    std::optional<std::string> bound;
    beast::error_code ec;
    if (auto local = acceptor.local_endpoint(ec); !ec) bound = endpoint_text(local);

    std::optional<std::uint16_t> echo_port = echo_port_for(port);
    asio::ip::udp::socket echo(ctx->runtime->io());
    if (Status echo_bound = open_bound(echo, asio::ip::udp::endpoint(endpoint->address(), *echo_port)); !echo_bound) {
        log_line("[agent] UDP echo bind failed on port " + std::to_string(*echo_port) + ": " + echo_bound.error());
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
                   accept_loop_failure(ctx));
}
