// The Console's link to its Agent: connect, the reader and writer tasks of each connection,
// the teardown, and remote calls with their reply slots.
#include "link/console_link.hpp"

#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/lookup.hpp"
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
using boost::system::error_code;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
using Ws = websocket::stream<beast::tcp_stream>;

// A task's wake-up. The woken task resumes at once on the waking thread where its executor
// allows it (a reply's caller on the plain runtime, the writer from inside its connection's
// strand), else it is queued there; no other worker is woken for it. So whoever notifies
// holds no plain mutex at that moment: the woken task may run before notify() returns.
class Wake {
public:
    // Wakes the waiting task, or else the next one to wait.
    void notify() {
        std::unique_lock l(m_);
        if (!waiter_) {
            pending_ = true;
            return;
        }
        Waiter w = std::move(*waiter_);
        waiter_.reset();
        l.unlock();
        resume(std::move(w));
    }
    // Completes after a notify since the last wait. One task waits at a time.
    template <class Token>
    auto async_wait(Token&& token) {
        return asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                Waiter w{executor, Handler(std::move(handler))};
                std::unique_lock l(m_);
                if (pending_) {
                    pending_ = false;
                    l.unlock();
                    resume(std::move(w));
                    return;
                }
                waiter_ = std::move(w);
            },
            token);
    }

private:
    using Handler = asio::any_completion_handler<void()>;
    struct Waiter {
        asio::any_io_executor executor;
        Handler handler;
    };
    static void resume(Waiter w) {
        asio::dispatch(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
    }

    std::mutex m_;
    std::optional<Waiter> waiter_;
    bool pending_ = false;
};

// One call's outcome: the Agent's reply (a value or its error text), the time limit, or the
// link going away, whichever comes first; later ones are dropped.
class ReplySlot {
public:
    enum class Outcome { reply, timed_out, dropped };

    void put(Outcome outcome, std::optional<Result<Json>> reply = std::nullopt) {
        {
            std::lock_guard l(m_);
            if (outcome_) return;
            outcome_ = outcome;
            reply_ = std::move(reply);
        }
        wake_.notify();
    }
    void close() { put(Outcome::dropped); }

    // The first outcome; with it the reply, when that came first.
    awaitable<std::pair<Outcome, std::optional<Result<Json>>>> next() {
        for (;;) {
            {
                std::lock_guard l(m_);
                if (outcome_) {
                    std::pair<Outcome, std::optional<Result<Json>>> taken{*outcome_, std::move(reply_)};
                    co_return taken;
                }
            }
            co_await wake_.async_wait(asio::use_awaitable);
        }
    }

private:
    std::mutex m_;
    std::optional<Outcome> outcome_;
    std::optional<Result<Json>> reply_;
    Wake wake_;
};

// The time limits of one connection's calls, kept on one timer armed for the earliest of
// them: a call whose limit ends after that costs no timer operation, and one answered in
// time costs none either. Any thread may add or drop a limit.
class Deadlines : public std::enable_shared_from_this<Deadlines> {
public:
    using clock = std::chrono::steady_clock;
    using Key = std::pair<clock::time_point, std::uint64_t>;

    explicit Deadlines(asio::any_io_executor executor) : timer_(std::move(executor)) {}

    // At `when`, `slot` gets the outcome "timed out" unless it has one already.
    Key add(clock::time_point when, const std::shared_ptr<ReplySlot>& slot) {
        std::lock_guard l(m_);
        const Key key{when, next_++};
        limits_.emplace(key, slot);
        if (!closed_ && (!armed_ || when < armed_at_)) arm(when);
        return key;
    }
    void drop(Key key) {
        std::lock_guard l(m_);
        limits_.erase(key);
    }
    // No limit fires after this.
    void close() {
        std::lock_guard l(m_);
        closed_ = true;
        limits_.clear();
        if (armed_) timer_.cancel();
    }

private:
    // Under the lock.
    void arm(clock::time_point when) {
        armed_ = true;
        armed_at_ = when;
        timer_.expires_at(when);
        timer_.async_wait([self = shared_from_this(), when](error_code ec) { self->fired(ec, when); });
    }
    void fired(error_code ec, clock::time_point when) {
        std::vector<std::shared_ptr<ReplySlot>> late;
        {
            std::lock_guard l(m_);
            // A wait replaced by an earlier one, or the end of the connection.
            if (ec || closed_ || !armed_ || when != armed_at_) return;
            armed_ = false;
            const auto now = clock::now();
            while (!limits_.empty() && limits_.begin()->first.first <= now) {
                if (auto slot = limits_.begin()->second.lock()) late.push_back(std::move(slot));
                limits_.erase(limits_.begin());
            }
            if (!limits_.empty()) arm(limits_.begin()->first.first);
        }
        for (auto& slot : late) slot->put(ReplySlot::Outcome::timed_out);
    }

    std::mutex m_;
    std::map<Key, std::weak_ptr<ReplySlot>> limits_;
    std::uint64_t next_ = 0;
    asio::steady_timer timer_;
    bool armed_ = false;
    bool closed_ = false;
    clock::time_point armed_at_{};
};

// The writer channel: unbounded, many senders, the link's writer task its one receiver.
class Outbox {
public:
    bool push(std::string text) {
        {
            std::lock_guard l(m_);
            if (closed_) return false;
            queue_.push_back(std::move(text));
            if (queue_.size() > 1) return true;  // the writer is awake already
        }
        wake_.notify();
        return true;
    }
    void close() {
        {
            std::lock_guard l(m_);
            closed_ = true;
        }
        wake_.notify();
    }
    bool closed() {
        std::lock_guard l(m_);
        return closed_;
    }
    // Swaps every message queued now, in order (at least one), into `taken` (emptied first,
    // so the two vectors trade their storage back and forth); false once closed.
    awaitable<bool> next(std::vector<std::string>& taken) {
        taken.clear();
        for (;;) {
            {
                std::lock_guard l(m_);
                if (closed_) co_return false;
                if (!queue_.empty()) {
                    taken.swap(queue_);
                    co_return true;
                }
            }
            co_await wake_.async_wait(asio::use_awaitable);
        }
    }

private:
    std::mutex m_;
    std::vector<std::string> queue_;
    bool closed_ = false;
    Wake wake_;
};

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
};

void set_console_limits(ConsoleLinkState& link, ConsoleLimits limits) { link.limits = limits; }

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
            conn->ws->text(true);
            auto [ec, n] = co_await link_detail::ws_write(*conn->ws, asio::buffer(text));
            (void)n;
            if (ec) {
                stop = true;
                break;
            }
        }
    }
    // The peer gets a close and as long as a handshake may take to answer it.
    auto [cec] = co_await link_detail::ws_close(*conn->ws, websocket::close_code::normal);
    (void)cec;
    co_await link_closed(ctx, conn, "writer closed");
}

awaitable<void> console_reader(Ctx ctx, std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [ec, n] = co_await link_detail::ws_read(*conn->ws, buffer);
        (void)n;
        if (ec) break;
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
    co_await link_closed(ctx, conn, "reader closed");
    beast::get_lowest_layer(*conn->ws).close();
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
    const Error timed_out = error("timed out");

    Result<std::vector<asio::ip::address>> addresses = co_await lookup_host(*ctx->runtime, host, left());
    if (left().count() <= 0) co_return timed_out;
    if (!addresses) co_return error("IO error: " + addresses.error());
    if (addresses->empty()) co_return error("IO error: no address for the host");

    auto ws = std::make_shared<Ws>(asio::make_strand(ctx->runtime->io()));
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    error_code last;
    bool connected = false;
    for (const auto& address : addresses.value()) {
        tcp_layer.expires_at(deadline);
        auto [ec] = co_await tcp_layer.async_connect(tcp::endpoint(address, port), as_result);
        if (!ec) {
            connected = true;
            break;
        }
        last = ec;
        if (ec == beast::error::timeout) co_return timed_out;
        tcp_layer.close();
        tcp_layer.socket() = tcp::socket(ws->get_executor());
    }
    if (!connected) co_return error("IO error: " + last.message());
    tcp_layer.expires_never();
    if (left().count() <= 0) co_return timed_out;

    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = left();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws->set_option(limits);
    ws->read_message_max(ctx->link->limits.message_bytes);
    error_code hec;
    asio::ip::address remote = tcp_layer.socket().remote_endpoint(hec).address();
    const std::string host_header =
        (remote.is_v6() && host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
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
    asio::co_spawn(strand, console_writer(ctx, conn), asio::detached);
    asio::co_spawn(strand, console_reader(ctx, conn), asio::detached);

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

awaitable<Result<Json>> remote_call(std::shared_ptr<ConsoleLinkState> link, [[maybe_unused]] Shared<ConsoleStatus> status,
                                    std::string method, Json params, std::chrono::seconds limit) {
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
