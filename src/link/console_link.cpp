// The Console's link to its Agent: connect, the reader and writer tasks of each connection,
// the teardown, and remote calls with their reply slots.
#include "link/console_link.hpp"

#include <functional>
#include <map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/lookup.hpp"
#include "core/runtime.hpp"
#include "core/sockets.hpp"
#include "core/task_failure.hpp"
#include "core/text.hpp"
#include "link/console_sync.hpp"
#include "link/link_detail.hpp"
#include "link/wire.hpp"

using boost::system::error_code;

namespace {

using link_detail::as_result;
using link_detail::as_result_continuing;
using link_detail::Deadlines;
using link_detail::Outbox;
using link_detail::ReplySlot;

// The connection's TCP stream as the WebSocket layer sees it, watching for closes that no
// timer bounds. Beast times the closing handshakes the link starts itself (async_close
// runs under the stream's handshake limit), but not those it performs inside a read: the
// answer to the Agent's Close, or the Close it sends after a frame it must refuse (invalid
// UTF-8, a protocol error), and then the wait for the Agent's end of the stream. The link
// keeps no idle limit, so the stream's timer is off at that moment, and an Agent that
// keeps its side open would hold the read for ever. This layer sees such a close begin: a
// write once the WebSocket is no longer open (its Close frame), or the teardown itself.
class CloseWatchedStream {
public:
    using executor_type = beast::tcp_stream::executor_type;

    explicit CloseWatchedStream(executor_type executor) : tcp_(std::move(executor)) {}

    executor_type get_executor() noexcept { return tcp_.get_executor(); }
    beast::tcp_stream& next_layer() noexcept { return tcp_; }
    const beast::tcp_stream& next_layer() const noexcept { return tcp_; }

    // From the end of the opening handshake: `open` tells whether the WebSocket is still
    // open, and `closing` is called once, when a close begins.
    void watch_closes(std::function<bool()> open, std::function<void()> closing) {
        open_ = std::move(open);
        closing_ = std::move(closing);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return tcp_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        if (closing_ && !open_()) close_begins();
        return tcp_.async_write_some(buffers, std::forward<Token>(token));
    }

    template <class Handler>
    friend void async_teardown(beast::role_type role, CloseWatchedStream& stream, Handler&& handler) {
        stream.close_begins();
        using websocket::async_teardown;
        async_teardown(role, stream.tcp_, std::forward<Handler>(handler));
    }

private:
    void close_begins() {
        if (!closing_) return;
        std::function<void()> closing = std::move(closing_);
        closing_ = nullptr;
        closing();
    }

    beast::tcp_stream tcp_;
    std::function<bool()> open_;
    std::function<void()> closing_;
};

using Ws = websocket::stream<CloseWatchedStream>;

struct Connection {
    std::shared_ptr<Ws> ws;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<Deadlines> deadlines;
    std::string target;
    std::string host;
    asio::ip::address remote;
};

}  // namespace

struct ConsoleLinkState {
    // Taken before the ConsoleStatus lock, never after it.
    AsyncRwLock lock;
    std::string target;
    std::shared_ptr<Connection> current;  // set exactly while connected
    std::map<std::string, std::shared_ptr<ReplySlot>> pending;
    ConsoleLimits limits;  // set before any connect
    std::function<void(std::string_view task)> fault_for_tests;  // set before any connect
};

void set_console_limits(ConsoleLinkState& link, ConsoleLimits limits) { link.limits = limits; }

void set_console_fault_for_tests(ConsoleLinkState& link, std::function<void(std::string_view task)> fault) {
    link.fault_for_tests = std::move(fault);
}

std::shared_ptr<ConsoleLinkState> make_console_link() { return std::make_shared<ConsoleLinkState>(); }

std::string percent_encode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

using Ctx = std::shared_ptr<const ConsoleContext>;

// Drops a link's slots (their calls fail) and stops its writer, which closes the connection.
// A writer stuck on a peer that reads nothing gets as long as a connect may take, then the
// socket is closed under it.
void retire(std::shared_ptr<Connection> conn, std::map<std::string, std::shared_ptr<ReplySlot>> slots,
            std::chrono::milliseconds limit) {
    for (auto& [id, slot] : slots) slot->close();
    if (!conn) return;
    conn->outbox->close();
    conn->deadlines->close();
    auto timer = std::make_shared<asio::steady_timer>(conn->ws->get_executor(), limit);
    timer->async_wait([timer, ws = conn->ws](error_code) { beast::get_lowest_layer(*ws).close(); });
}

// The teardown. With `only` set, it happens only while that connection is still current.
awaitable<void> link_closed(Ctx ctx, std::shared_ptr<Connection> only, std::string reason) {
    auto link_guard = co_await ctx->link->lock.write();
    if (only && ctx->link->current != only) co_return;
    const std::string target = only ? only->target : ctx->link->target;
    retire(std::move(ctx->link->current), std::move(ctx->link->pending), ctx->link->limits.connect);
    ctx->link->current.reset();
    ctx->link->pending.clear();
    auto status_guard = co_await ctx->status->lock.write();
    ctx->status->value.connected = false;
    ctx->status->value.last_error = reason;
    ctx->status->value.pending_requests = 0;
    Json event = Json::object();
    event["connected"] = false;
    event["target"] = target;
    event["why"] = reason;
    link_detail::emit(ctx->events, "console-status", event);
}

// Puts a reply into its slot, under `link_guard` (the link's write lock), which it releases
// before the waiting call resumes.
void deliver(ConsoleLinkState& link, const std::shared_ptr<Connection>& conn, WireResponse response,
             AsyncRwLock::Guard link_guard) {
    if (link.current != conn) return;
    auto it = link.pending.find(response.id);
    if (it == link.pending.end()) return;
    std::shared_ptr<ReplySlot> slot = std::move(it->second);
    link.pending.erase(it);
    link_guard.release();
    Result<Json> value = response.error ? Result<Json>(error(*response.error))
                                        : Result<Json>(response.result ? std::move(*response.result) : Json(nullptr));
    slot->put(ReplySlot::Outcome::reply, std::move(value));
}

awaitable<void> console_writer(Ctx ctx, std::shared_ptr<Connection> conn) {
    bool stop = false;
    std::vector<std::string> texts;
    while (!stop) {
        if (!co_await conn->outbox->next(texts)) break;
        for (const std::string& text : texts) {
            // Once closed, nothing more is written, as if each message were taken alone.
            if (conn->outbox->closed()) {
                stop = true;
                break;
            }
            if (ctx->link->fault_for_tests) ctx->link->fault_for_tests("writer");
            conn->ws->text(true);
            auto [ec, n] = co_await conn->ws->async_write(asio::buffer(text), as_result_continuing);
            (void)n;
            if (ec) {
                stop = true;
                break;
            }
        }
    }
    // The peer gets a close and as long as a handshake may take to answer it.
    auto [cec] = co_await conn->ws->async_close(websocket::close_code::normal, as_result);
    (void)cec;
    co_await link_closed(ctx, conn, "writer closed");
}

// A connection's end as a failed read makes it: the teardown, then the socket closed under
// whatever still waits on it.
awaitable<void> close_connection(Ctx ctx, std::shared_ptr<Connection> conn, std::string reason) {
    co_await link_closed(ctx, conn, std::move(reason));
    beast::get_lowest_layer(*conn->ws).close();
}

awaitable<void> console_reader(Ctx ctx, std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [ec, n] = co_await conn->ws->async_read(buffer, as_result_continuing);
        (void)n;
        if (ec) break;
        if (ctx->link->fault_for_tests) ctx->link->fault_for_tests("reader");
        if (!conn->ws->got_text()) continue;
        Result<WireFrame> frame = parse_wire_frame(link_detail::text_of(buffer));
        if (!frame) continue;
        if (auto* response = std::get_if<WireResponse>(&frame.value())) {
            AsyncRwLock::Guard link_guard = co_await ctx->link->lock.write();
            deliver(*ctx->link, conn, std::move(*response), std::move(link_guard));
        } else if (auto* event = std::get_if<WireEvent>(&frame.value())) {
            if (ctx->events) {
                try {
                    ctx->events("agent-event:" + event->event, json_text(event->data));
                } catch (...) {
                }
            }
        }
    }
    co_await close_connection(ctx, conn, "reader closed");
}

// How a connection's reader or writer ends when it throws: as a failed read ends it, with
// the exception's text in the reason ("reader failed: ...").
FailureReport end_on_failure(Ctx ctx, std::shared_ptr<Connection> conn, std::string task) {
    return report_failure("[console] " + task, [ctx, conn, task](const std::string& text) {
        asio::co_spawn(conn->ws->get_executor(), close_connection(ctx, conn, task + " failed: " + text),
                       report_failure("[console] teardown"));
    });
}

std::string http_reason(unsigned code, std::string_view given) {
    if (!given.empty()) return std::string(given);
    return std::string(http::obsolete_reason(static_cast<http::status>(code)));
}

// Lookup, TCP connect and opening handshake within the limit: the open stream, or the
// failure's description.
awaitable<Result<std::shared_ptr<Connection>>> open_connection(Ctx ctx, std::string host, std::uint16_t port,
                                                              std::string path) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + ctx->link->limits.connect;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()); };
    const Error timed_out = error(connect_timed_out_text);

    Result<std::vector<asio::ip::address>> addresses = co_await lookup_host(*ctx->runtime, host, left());
    if (left().count() <= 0) co_return timed_out;
    if (!addresses) co_return error("IO error: " + addresses.error());

    auto ws = std::make_shared<Ws>(asio::make_strand(ctx->runtime->io()));
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    Result<tcp::socket> connected =
        co_await connect_before(ws->get_executor(), std::move(addresses).value(), port, deadline);
    if (!connected) {
        if (connected.error() == connect_timed_out_text) co_return timed_out;
        co_return error("IO error: " + connected.error());
    }
    // Made on the stream's own strand, so the stream's executor stays the same.
    tcp_layer.socket() = std::move(connected).value();
    if (left().count() <= 0) co_return timed_out;

    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = left();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws->set_option(limits);
    ws->read_message_max(ctx->link->limits.message_bytes);
    error_code hec;
    asio::ip::address remote = tcp_layer.socket().remote_endpoint(hec).address();
    // An IPv6 address goes into the Host field in brackets; it may come with them already.
    const bool bare_v6 = remote.is_v6() && host.find(':') != std::string::npos && !host.starts_with('[');
    const std::string host_header = (bare_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    websocket::response_type response;
    auto [ec] = co_await ws->async_handshake(response, host_header, path, as_result);
    if (ec) {
        if (ec == beast::error::timeout) co_return timed_out;
        if (ec == websocket::error::upgrade_declined)
            co_return error("HTTP error: " + std::to_string(response.result_int()) + " " +
                            http_reason(response.result_int(), response.reason()));
        if (ec.category() == asio::error::get_system_category() || ec == asio::error::eof ||
            ec == http::error::end_of_stream)
            co_return error("IO error: " + ec.message());
        co_return error("WebSocket protocol error: " + ec.message());
    }
    limits.handshake_timeout = ctx->link->limits.connect;
    ws->set_option(limits);
    // Whoever starts a close, it ends within the limit: then the socket is closed under it,
    // which ends the read or close waiting on it. An open link that carries nothing is
    // never timed.
    ws->next_layer().watch_closes([open = ws.get()] { return open->is_open(); },
                                  [weak = std::weak_ptr<Ws>(ws), limit = ctx->link->limits.connect] {
                                      auto ws = weak.lock();
                                      if (!ws) return;
                                      auto timer = std::make_shared<asio::steady_timer>(ws->get_executor(), limit);
                                      timer->async_wait([timer, weak](error_code) {
                                          if (auto ws = weak.lock()) beast::get_lowest_layer(*ws).close();
                                      });
                                  });
    co_return std::make_shared<Connection>(
        Connection{ws, std::make_shared<Outbox>(), std::make_shared<Deadlines>(ws->get_executor()), "", host, remote});
}

awaitable<Result<ConsoleStatus>> connect_agent(Ctx ctx) {
    const Config cfg = ctx->config->copy();
    if (cfg.console_agent_port == 0 || cfg.console_agent_addr.empty()) co_return error("agent address and port required");
    const std::string target = cfg.console_agent_addr + ":" + std::to_string(cfg.console_agent_port);
    const std::string path = "/?token=" + percent_encode(cfg.console_pair_token);

    Result<std::shared_ptr<Connection>> opened =
        co_await open_connection(ctx, cfg.console_agent_addr, cfg.console_agent_port, path);
    if (!opened) {
        const std::string text = "connect " + target + ": " + opened.error();
        auto guard = co_await ctx->status->lock.write();
        ctx->status->value.target = target;
        ctx->status->value.connected = false;
        ctx->status->value.last_error = text;
        co_return error(text);
    }
    std::shared_ptr<Connection> conn = std::move(opened).value();
    conn->target = target;
    {
        auto guard = co_await ctx->link->lock.write();
        std::shared_ptr<Connection> previous = std::move(ctx->link->current);
        auto slots = std::move(ctx->link->pending);
        ctx->link->pending.clear();
        ctx->link->current = conn;
        ctx->link->target = target;
        retire(std::move(previous), std::move(slots), ctx->link->limits.connect);
    }
    {
        auto guard = co_await ctx->status->lock.write();
        auto& s = ctx->status->value;
        s.target = target;
        s.connected = true;
        s.connected_at = unix_now();
        s.last_error.reset();
        s.pending_requests = 0;
    }
    Json event = Json::object();
    event["connected"] = true;
    event["target"] = target;
    link_detail::emit(ctx->events, "console-status", event);

    auto strand = conn->ws->get_executor();
    asio::co_spawn(strand, console_writer(ctx, conn), end_on_failure(ctx, conn, "writer"));
    asio::co_spawn(strand, console_reader(ctx, conn), end_on_failure(ctx, conn, "reader"));

    ConsoleStatus now = co_await console_status(ctx->link, ctx->status);
    co_return now;
}

}  // namespace

awaitable<Result<ConsoleStatus>> console_connect(ConsoleContext context) {
    auto ctx = std::make_shared<const ConsoleContext>(std::move(context));
    Result<ConsoleStatus> r = co_await connect_agent(ctx);
    co_return r;
}

awaitable<void> console_disconnect(ConsoleContext context) {
    auto ctx = std::make_shared<const ConsoleContext>(std::move(context));
    co_await link_closed(ctx, nullptr, "user disconnect");
}

awaitable<ConsoleStatus> console_status(std::shared_ptr<ConsoleLinkState> link, Shared<ConsoleStatus> status) {
    auto link_guard = co_await link->lock.read();
    auto guard = co_await status->lock.read();
    ConsoleStatus copy = status->value;
    // The requests waiting now: the entries of the pending map, counted when read.
    copy.pending_requests = static_cast<std::uint32_t>(link->pending.size());
    co_return copy;
}

awaitable<void> console_auto_reconnect(ConsoleContext context) {
    asio::steady_timer delay(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    auto [tec] = co_await delay.async_wait(as_result);
    (void)tec;
    const Config cfg = context.config->copy();
    if (cfg.console_agent_port == 0 || cfg.console_agent_addr.empty() || cfg.console_pair_token.empty()) co_return;
    Result<ConsoleStatus> r = co_await console_connect(std::move(context));
    if (!r) link_detail::log_line("[console] auto-reconnect failed: " + r.error());
}

awaitable<Result<Json>> remote_call(std::shared_ptr<ConsoleLinkState> link, std::string method, Json params,
                                    std::chrono::seconds limit) {
    const std::string id = new_uuid_v4();
    auto slot = std::make_shared<ReplySlot>();
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<Deadlines> deadlines;
    std::string text;
    {
        auto guard = co_await link->lock.write();
        if (!link->current) co_return error(console_not_connected_text);
        link->pending.emplace(id, slot);
        outbox = link->current->outbox;
        deadlines = link->current->deadlines;
        WireFrame request = WireRequest{id, std::move(method), std::move(params), std::nullopt};
        text = wire_frame_text(request);
    }
    const auto forget = [&]() -> awaitable<void> {
        auto guard = co_await link->lock.write();
        link->pending.erase(id);
    };
    if (!outbox->push(std::move(text))) {
        co_await forget();
        co_return error("writer channel closed");
    }
    // The time limit puts its own outcome into the slot; whichever comes first is taken.
    const Deadlines::Key deadline = deadlines->add(Deadlines::clock::now() + limit, slot);
    auto [outcome, reply] = co_await slot->next();
    deadlines->drop(deadline);
    if (outcome == ReplySlot::Outcome::dropped) co_return error("agent dropped before replying");
    if (outcome == ReplySlot::Outcome::reply) co_return std::move(*reply);
    co_await forget();
    co_return error("agent timed out (" + std::to_string(limit.count()) + "s)");
}

awaitable<std::optional<asio::ip::address>> console_agent_address(std::shared_ptr<ConsoleLinkState> link,
                                                                   std::string console_agent_addr) {
    auto guard = co_await link->lock.read();
    if (!link->current || link->current->host != console_agent_addr) co_return std::nullopt;
    co_return link->current->remote;
}
