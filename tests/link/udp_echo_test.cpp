// The echo responder on its own thread: answers on both address families, and stops when
// dropped, leaving its port free.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/agent_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Port 0 in `where` takes any free port, which local_endpoint then tells. A failed open or bind
// throws.
udp::socket bound_socket(asio::io_context& io, const udp::endpoint& where) {
    udp::socket s(io);
    s.open(where.protocol());
    s.bind(where);
    return s;
}

// A client whose receive gives up after `limit`, so a missing answer fails instead of hanging.
udp::socket client(asio::io_context& io, const udp::endpoint& from, std::chrono::seconds limit) {
    udp::socket s = bound_socket(io, from);
    const timeval tv{static_cast<time_t>(limit.count()), 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

TEST(UdpEcho, AnswersEachSenderOnBothFamilies) {
    // Declared first so that it outlives the sockets made on it, including the one handed to the
    // responder.
    asio::io_context io;
    for (const auto& loopback : {asio::ip::address(asio::ip::address_v4::loopback()),
                                 asio::ip::address(asio::ip::address_v6::loopback())}) {
        udp::socket echo_socket = bound_socket(io, udp::endpoint(loopback, 0));
        // The address must be read before the socket is moved into the responder.
        const udp::endpoint echo_at = echo_socket.local_endpoint();
        auto echo = start_udp_echo(std::move(echo_socket));
        ASSERT_TRUE(echo.ok()) << echo.error();
        // Two clients on ports of their own both send before either one reads, so each answer has
        // to go to the sender of its datagram and not to the latest one.
        udp::socket a = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
        udp::socket b = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
        const std::string probe = "0123456789abcdef";
        a.send_to(asio::buffer(probe), echo_at);
        // The responder returns at most 256 bytes: of these 300 only the first 256 come back. The
        // 512-byte buffer below shows that the cut is not made on the client's side.
        b.send_to(asio::buffer(std::string(300, 'x')), echo_at);
        std::array<char, 512> got{};
        udp::endpoint from;
        boost::system::error_code ec;
        std::size_t n = a.receive_from(asio::buffer(got), from, 0, ec);
        ASSERT_FALSE(ec) << loopback << ": " << ec.message();
        EXPECT_EQ(std::string(got.data(), n), probe) << loopback;
        // The answer must come from the port that was asked.
        EXPECT_EQ(from, echo_at);
        n = b.receive_from(asio::buffer(got), from, 0, ec);
        ASSERT_FALSE(ec) << loopback << ": " << ec.message();
        EXPECT_EQ(std::string(got.data(), n), std::string(256, 'x')) << loopback;
    }
}

TEST(UdpEcho, DroppingItStopsItAndFreesItsPort) {
    asio::io_context io;
    udp::socket echo_socket = bound_socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const udp::endpoint echo_at = echo_socket.local_endpoint();
    {
        // The responder lives only as long as this inner scope, and its destructor is what the
        // test is about.
        auto echo = start_udp_echo(std::move(echo_socket));
        ASSERT_TRUE(echo.ok()) << echo.error();
        udp::socket a = client(io, udp::endpoint(asio::ip::address_v4::loopback(), 0), std::chrono::seconds(20));
        a.send_to(asio::buffer(std::string("up")), echo_at);
        std::array<char, 16> got{};
        udp::endpoint from;
        boost::system::error_code ec;
        // Getting the two bytes back proves that the thread was running before it is dropped.
        ASSERT_EQ(a.receive_from(asio::buffer(got), from, 0, ec), 2u) << ec.message();
    }  // the thread waits in its receive here: dropping it must end that wait
    udp::socket again(io);
    again.open(udp::v4());
    boost::system::error_code ec;
    // Binding the very same address succeeds only if the responder's socket is already closed when
    // its destructor returns. The error is taken as a value so that a port still in use shows as a
    // failed check.
    again.bind(echo_at, ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
