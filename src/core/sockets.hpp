#pragma once
// Setting sockets up, for every listener and every outgoing connection of the program: open
// one of the address's family, bind it as a listener or a datagram socket needs, connect
// within a deadline. Failures are the system's own text; the caller says which socket and
// step it was about, in its own words.
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/basic_endpoint.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.hpp"

// TCP's acceptor, endpoint and socket as <boost/asio/ip/tcp.hpp> names them (tcp::acceptor,
// tcp::endpoint, tcp::socket), without the stream buffers and iostreams that header brings.
namespace boost::asio::ip {
class tcp;
}

// Connections the system completes for a listener before it accepts them.
inline constexpr int listen_backlog = 128;

// What connect_before gives once its deadline has passed.
inline constexpr const char* connect_timed_out_text = "timed out";
// What it gives for an empty list of addresses.
inline constexpr const char* connect_no_address_text = "no address for the host";

// The unspecified address of `like`'s family ("0.0.0.0" or "::"): where a socket that only
// talks to `like` binds.
boost::asio::ip::address any_address_like(const boost::asio::ip::address& like);

// Opens `socket` for the family of `local` (IPv4 or IPv6) and binds it there. Any socket
// type: the probe's is typed on its io_context's own executor.
template <class Socket>
Status open_bound(Socket& socket, const typename Socket::endpoint_type& local) {
    boost::system::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) return error(ec.message());
    return success();
}

// Opens `acceptor` for the family of `local`, lets the address be bound again at once (a
// restarted Agent does not wait for its old connections to time out), binds it and listens
// with listen_backlog.
Status open_listener(boost::asio::basic_socket_acceptor<boost::asio::ip::tcp>& acceptor,
                     const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>& local);

// Connects to `port` at each of `addresses` in turn, the first that accepts, before `deadline`:
// the socket (made on `executor`), or connect_timed_out_text once the deadline has passed,
// connect_no_address_text for no addresses, else the system's text of the last failure.
boost::asio::awaitable<Result<boost::asio::basic_stream_socket<boost::asio::ip::tcp>>> connect_before(
    boost::asio::any_io_executor executor, std::vector<boost::asio::ip::address> addresses, std::uint16_t port,
    std::chrono::steady_clock::time_point deadline);
