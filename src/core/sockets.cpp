#include "core/sockets.hpp"

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

asio::ip::address any_address_like(const asio::ip::address& like) {
    if (like.is_v6()) return asio::ip::address_v6::any();
    return asio::ip::address_v4::any();
}

Status open_listener(tcp::acceptor& acceptor, const tcp::endpoint& local) {
    boost::system::error_code ec;
    acceptor.open(local.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(local, ec);
    if (!ec) acceptor.listen(listen_backlog, ec);
    if (ec) return error(ec.message());
    return success();
}

namespace {

// The socket being connected and its deadline, both touched only on the strand the attempt
// runs on: when the deadline comes first, the socket is closed under the connect waiting.
struct Attempt {
    Attempt(const asio::any_io_executor& socket_executor, const asio::strand<asio::any_io_executor>& strand)
        : socket(socket_executor), deadline(strand) {}
    tcp::socket socket;
    asio::steady_timer deadline;
    bool timed_out = false;
    bool finished = false;
};

struct Tried {
    boost::system::error_code last;  // the last address's failure
    bool connected = false;
    bool timed_out = false;
};

asio::awaitable<Tried> try_in_turn(std::shared_ptr<Attempt> attempt, std::vector<asio::ip::address> addresses,
                                   std::uint16_t port, Clock::time_point deadline) {
    attempt->deadline.expires_at(deadline);
    attempt->deadline.async_wait([attempt](boost::system::error_code ec) {
        // A deadline that fires after the end (its wait already done when cancelled)
        // leaves the socket alone: it may be the caller's by then.
        if (ec || attempt->finished) return;
        attempt->timed_out = true;
        boost::system::error_code ignored;
        attempt->socket.close(ignored);
    });
    Tried tried;
    for (const asio::ip::address& address : addresses) {
        // A failed connect leaves its socket open; the next address may be of the other family.
        boost::system::error_code ignored;
        attempt->socket.close(ignored);
        auto [ec] = co_await attempt->socket.async_connect(tcp::endpoint(address, port),
                                                           asio::as_tuple(asio::use_awaitable));
        if (attempt->timed_out) break;
        if (!ec) {
            tried.connected = true;
            break;
        }
        tried.last = ec;
    }
    attempt->finished = true;
    attempt->deadline.cancel();
    tried.timed_out = attempt->timed_out;
    co_return tried;
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_before(asio::any_io_executor executor,
                                                    std::vector<asio::ip::address> addresses, std::uint16_t port,
                                                    Clock::time_point deadline) {
    if (Clock::now() >= deadline) co_return error(connect_timed_out_text);
    if (addresses.empty()) co_return error(connect_no_address_text);
    // The deadline's timer and the connects share a strand of their own, whatever the
    // caller's executor, so that the socket is never closed while a step of the attempt uses it.
    const auto strand = asio::make_strand(executor);
    auto attempt = std::make_shared<Attempt>(executor, strand);
    const Tried tried = co_await asio::co_spawn(strand, try_in_turn(attempt, std::move(addresses), port, deadline),
                                                asio::use_awaitable);
    if (tried.timed_out) co_return error(connect_timed_out_text);
    if (!tried.connected) co_return error(tried.last.message());
    co_return std::move(attempt->socket);
}
