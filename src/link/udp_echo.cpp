// The UDP echo port of the Agent: every datagram straight back to its sender.
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/agent_server.hpp"
#include "link/link_detail.hpp"

namespace asio = boost::asio;
using asio::ip::udp;

// The datagram path reads into one reused buffer and sends from it: no allocation, no lock,
// no log. A datagram that is waiting is taken at once; only an empty queue awaits the reactor.
asio::awaitable<void> udp_echo_loop(udp::socket socket) {
    std::array<unsigned char, 256> buffer;
    udp::endpoint sender;
    boost::system::error_code ec;
    const std::uint16_t own_port = socket.local_endpoint(ec).port();
    socket.non_blocking(true, ec);
    asio::steady_timer pause(socket.get_executor());
    for (;;) {
        const std::size_t n = socket.receive_from(asio::buffer(buffer), sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto [wec] = co_await socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            (void)wec;
            continue;
        }
        if (ec) {
            link_detail::log_line("[agent] echo recv error: " + ec.message());
            pause.expires_after(std::chrono::milliseconds(200));
            auto [tec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            (void)tec;
            continue;
        }
        // Privileged ports and a peer echo service on our own port never get an answer: two
        // echo ports answering each other would bounce one forged datagram forever.
        if (sender.port() < 1024 || sender.port() == own_port) continue;
        socket.send_to(asio::buffer(buffer.data(), n), sender, 0, ec);
    }
}
