// The echo responder on its own thread: answers on both address families, and stops when
// dropped, leaving its port free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/agent_server.hpp"

namespace {
// Every allocation of this test program, on any thread.
std::atomic<std::size_t> allocations{0};
}  // namespace

// (GCC takes the free() in these for a mismatch wherever it inlines them.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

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
udp::socket client(asio::io_context& io, const udp::endpoint& from, std::chrono::milliseconds limit) {
    udp::socket s = bound_socket(io, from);
    const timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// The next datagram `s` receives, and its sender; none once the receive's time limit has
// passed. (Asio's own receive would wait on past that limit.)
std::optional<std::string> next_datagram(udp::socket& s, udp::endpoint* from = nullptr) {
    std::array<char, 512> got{};
    sockaddr_storage sender{};
    socklen_t length = sizeof sender;
    const ssize_t n =
        ::recvfrom(s.native_handle(), got.data(), got.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) return std::nullopt;
    if (from) {
        std::memcpy(from->data(), &sender, length);
        from->resize(length);
    }
    return std::string(got.data(), static_cast<std::size_t>(n));
}

TEST(UdpEcho, AnswersEachSenderOnBothFamilies) {
    asio::io_context io;
    for (const auto& loopback : {asio::ip::address(asio::ip::address_v4::loopback()),
                                 asio::ip::address(asio::ip::address_v6::loopback())}) {
        udp::socket echo_socket = bound_socket(io, udp::endpoint(loopback, 0));
        const udp::endpoint echo_at = echo_socket.local_endpoint();
        auto echo = start_udp_echo(std::move(echo_socket));
        ASSERT_TRUE(echo.ok()) << echo.error();
        udp::socket a = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
        udp::socket b = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
        const std::string probe = "0123456789abcdef";
        a.send_to(asio::buffer(probe), echo_at);
        b.send_to(asio::buffer(std::string(300, 'x')), echo_at);
        udp::endpoint from;
        EXPECT_EQ(next_datagram(a, &from), probe) << loopback;
        EXPECT_EQ(from, echo_at);
        EXPECT_EQ(next_datagram(b), std::string(256, 'x')) << loopback;
    }
}

TEST(UdpEcho, DroppingItStopsItAndFreesItsPort) {
    asio::io_context io;
    udp::socket echo_socket = bound_socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const udp::endpoint echo_at = echo_socket.local_endpoint();
    {
        auto echo = start_udp_echo(std::move(echo_socket));
        ASSERT_TRUE(echo.ok()) << echo.error();
        udp::socket a = client(io, udp::endpoint(asio::ip::address_v4::loopback(), 0), std::chrono::seconds(20));
        a.send_to(asio::buffer(std::string("up")), echo_at);
        ASSERT_EQ(next_datagram(a), "up");
    }  // the thread waits in its receive here: dropping it must end that wait
    udp::socket again(io);
    again.open(udp::v4());
    boost::system::error_code ec;
    again.bind(echo_at, ec);
    EXPECT_FALSE(ec) << ec.message();
}

// Sends `bytes` from `s` to `to` and takes the next datagram `s` receives: its bytes, or
// the receive's error text.
std::string round_trip(udp::socket& s, const udp::endpoint& to, const std::string& bytes) {
    s.send_to(asio::buffer(bytes), to);
    return next_datagram(s).value_or("(no answer)");
}

struct Echo {
    std::unique_ptr<UdpEcho> responder;
    udp::endpoint at;
};

Echo start_echo(asio::io_context& io) {
    udp::socket s = bound_socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const udp::endpoint at = s.local_endpoint();
    auto echo = start_udp_echo(std::move(s));
    if (!echo) throw std::runtime_error(echo.error());
    return Echo{std::move(echo).value(), at};
}

// One datagram sent to an echo port from a peer that answers every datagram with the same
// bytes, or that passes each datagram on between two echo ports (as two echo ports bounce
// a datagram forged from one to the other): the exchange stops by itself.
TEST(UdpEcho, OneDatagramStartsNoEndlessExchange) {
    struct Case {
        const char* peer;
        bool between_two_echo_ports;
        std::size_t most;
    } cases[] = {
        {"a service that answers every datagram", false, 2},
        {"a relay between two echo ports", true, 4},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        Echo a = start_echo(io);
        Echo b = start_echo(io);
        // A quiet spell this long means the exchange is over; the cap ends one that is not.
        udp::socket peer =
            client(io, udp::endpoint(asio::ip::address_v4::loopback(), 0), std::chrono::milliseconds(300));
        constexpr std::size_t cap = 1000;
        peer.send_to(asio::buffer(std::string("forged once")), a.at);
        std::size_t received = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received < cap && std::chrono::steady_clock::now() < give_up) {
            udp::endpoint from;
            const std::optional<std::string> got = next_datagram(peer, &from);
            if (!got) break;
            ++received;
            const udp::endpoint to = !c.between_two_echo_ports ? from : from == a.at ? b.at : a.at;
            peer.send_to(asio::buffer(*got), to);
        }
        EXPECT_LE(received, c.most) << c.peer;
    }
}

// Each datagram equal to one answered to the same sender within the last second is not
// answered again; the same bytes from another sender, or later, are.
TEST(UdpEcho, TheSameBytesAgainFromTheSameSenderGetNoSecondAnswer) {
    asio::io_context io;
    Echo echo = start_echo(io);
    const auto loopback = asio::ip::address_v4::loopback();
    udp::socket a = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
    udp::socket b = client(io, udp::endpoint(loopback, 0), std::chrono::seconds(20));
    EXPECT_EQ(round_trip(a, echo.at, "same"), "same");
    // Answers come in order: a second answer to "same" would come before the one to "next".
    a.send_to(asio::buffer(std::string("same")), echo.at);
    EXPECT_EQ(round_trip(a, echo.at, "next"), "next");
    EXPECT_EQ(round_trip(b, echo.at, "same"), "same");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(round_trip(a, echo.at, "same"), "same");
}

// A probe's datagrams all differ: every one is answered, and answering allocates nothing.
TEST(UdpEcho, DistinctDatagramsFromOneSenderAreAllAnsweredWithoutAllocating) {
    asio::io_context io;
    Echo echo = start_echo(io);
    udp::socket a = client(io, udp::endpoint(asio::ip::address_v4::loopback(), 0), std::chrono::seconds(20));
    ASSERT_EQ(round_trip(a, echo.at, "warm"), "warm");
    const int fd = a.native_handle();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(echo.at.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::uint64_t count = 20000;
    std::uint64_t answered = 0;
    std::uint64_t mismatched = 0;
    const std::size_t before = allocations.load();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::array<unsigned char, 16> probe{};
        std::memcpy(probe.data(), &i, sizeof i);
        if (::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) break;
        std::array<unsigned char, 64> got{};
        const ssize_t n = ::recv(fd, got.data(), got.size(), 0);
        if (n < 0) break;
        ++answered;
        if (n != 16 || std::memcmp(got.data(), probe.data(), 16) != 0) ++mismatched;
    }
    const std::size_t during = allocations.load() - before;
    EXPECT_EQ(answered, count);
    EXPECT_EQ(mismatched, 0u);
    EXPECT_EQ(during, 0u);
}

}  // namespace
