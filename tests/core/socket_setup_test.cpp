// Setting sockets up: listeners and datagram sockets on loopback of both families, and
// connects that succeed, are refused, or run out of time.
#include "core/sockets.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const asio::ip::address v4_loopback = asio::ip::address_v4::loopback();
const asio::ip::address v6_loopback = asio::ip::address_v6::loopback();

// Waits for connect_before on the runtime.
Result<tcp::socket> connect_on(Runtime& runtime, asio::any_io_executor executor,
                               std::vector<asio::ip::address> addresses, std::uint16_t port,
                               Clock::time_point deadline) {
    auto wrapped = [](asio::any_io_executor ex, std::vector<asio::ip::address> a, std::uint16_t p,
                      Clock::time_point d) -> asio::awaitable<std::optional<Result<tcp::socket>>> {
        co_return co_await connect_before(std::move(ex), std::move(a), p, d);
    };
    auto done = asio::co_spawn(runtime.executor(), wrapped(std::move(executor), std::move(addresses), port, deadline),
                               asio::use_future);
    return std::move(*done.get());
}

std::string text_of(const Result<tcp::socket>& r) { return r ? "connected" : r.error(); }

// A listener on `address` port 0, or none where the system has no such loopback (no IPv6).
std::optional<tcp::acceptor> listener_on(Runtime& runtime, const asio::ip::address& address) {
    tcp::acceptor acceptor(runtime.io());
    if (!open_listener(acceptor, tcp::endpoint(address, 0))) return std::nullopt;
    return acceptor;
}

// A loopback port nothing listens on: one the system gave out and that was freed again.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    EXPECT_TRUE(open_listener(acceptor, tcp::endpoint(v4_loopback, 0)));
    return acceptor.local_endpoint().port();
}

// A listener whose queue of completed connections is full: the system drops the SYN of every
// further connect, which then waits for as long as its caller lets it.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        port_ = ntohs(at.sin_port);
        // A backlog of 0 holds one connection.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
        // The listener counts it queued once the handshake's last step has arrived.
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until && !full_) {
            tcp_info info{};
            socklen_t info_length = sizeof info;
            full_ = ::getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
                    info.tcpi_unacked > info.tcpi_sacked;
            if (!full_) std::this_thread::sleep_for(5ms);
        }
    }
    ~FullListener() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool full() const { return full_; }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
    bool full_ = false;
};

TEST(SocketSetup, ListenersOnBothLoopbacksTakeAConnectWithinTheDeadline) {
    Runtime runtime{2};
    for (const asio::ip::address& loopback : {v4_loopback, v6_loopback}) {
        SCOPED_TRACE(loopback.to_string());
        std::optional<tcp::acceptor> listener = listener_on(runtime, loopback);
        if (!listener && loopback.is_v6()) GTEST_SKIP() << "no IPv6 loopback";
        ASSERT_TRUE(listener);
        const tcp::endpoint at = listener->local_endpoint();
        EXPECT_EQ(at.address(), loopback);
        EXPECT_NE(at.port(), 0);
        tcp::acceptor::reuse_address reuse;
        listener->get_option(reuse);
        EXPECT_TRUE(reuse.value());

        // The socket comes on the executor asked for: a stream made on a strand keeps it.
        const asio::any_io_executor strand = asio::make_strand(runtime.io());
        Result<tcp::socket> connected = connect_on(runtime, strand, {loopback}, at.port(), Clock::now() + 20s);
        ASSERT_TRUE(connected.ok()) << connected.error();
        EXPECT_EQ(connected->remote_endpoint(), at);
        EXPECT_TRUE(connected->get_executor() == strand);
    }
}

TEST(SocketSetup, EachAddressIsTriedInTurnWhateverItsFamily) {
    Runtime runtime{2};
    std::optional<tcp::acceptor> listener = listener_on(runtime, v4_loopback);
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->local_endpoint().port();
    // Nothing listens on the same port at ::1 nor at 127.0.0.2; the socket of a failed
    // IPv6 attempt must not be the one the IPv4 attempt uses.
    const asio::ip::address other_v4 = asio::ip::make_address("127.0.0.2");
    Result<tcp::socket> connected =
        connect_on(runtime, runtime.executor(), {v6_loopback, other_v4, v4_loopback}, port, Clock::now() + 20s);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(connected->remote_endpoint(), listener->local_endpoint());
}

TEST(SocketSetup, AConnectThatCannotSucceedSaysWhy) {
    Runtime runtime{2};
    std::optional<tcp::acceptor> listener = listener_on(runtime, v4_loopback);
    ASSERT_TRUE(listener);
    const std::uint16_t open = listener->local_endpoint().port();
    const std::uint16_t closed = closed_port();
    FullListener full;
    ASSERT_TRUE(full.full()) << "the listener's queue never filled";
    struct Case {
        const char* name;
        std::vector<asio::ip::address> addresses;
        std::uint16_t port;
        Clock::duration deadline_from_now;
        std::string text;
    } cases[] = {
        {"a closed port", {v4_loopback}, closed, 20s, "Connection refused"},
        {"no address", {}, open, 20s, connect_no_address_text},
        {"a deadline already past, though the port listens", {v4_loopback}, open, -1ms, connect_timed_out_text},
        {"a connect still waiting at the deadline", {v4_loopback}, full.port(), 300ms, connect_timed_out_text},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point deadline = Clock::now() + c.deadline_from_now;
        EXPECT_EQ(text_of(connect_on(runtime, runtime.executor(), c.addresses, c.port, deadline)), c.text);
    }
}

TEST(SocketSetup, ASecondListenerOnAPortInUseGetsTheSystemsText) {
    asio::io_context io;
    tcp::acceptor first(io);
    ASSERT_TRUE(open_listener(first, tcp::endpoint(v4_loopback, 0)));
    tcp::acceptor second(io);
    const Status again = open_listener(second, first.local_endpoint());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Address already in use");
}

TEST(SocketSetup, DatagramSocketsBindForTheirFamilyOnAnyExecutor) {
    asio::io_context io;
    for (const asio::ip::address& loopback : {v4_loopback, v6_loopback}) {
        SCOPED_TRACE(loopback.to_string());
        udp::socket echo(io);
        const Status bound = open_bound(echo, udp::endpoint(loopback, 0));
        if (!bound && loopback.is_v6()) GTEST_SKIP() << "no IPv6 loopback: " << bound.error();
        ASSERT_TRUE(bound.ok()) << bound.error();
        EXPECT_EQ(echo.local_endpoint().address(), loopback);

        // The probe's socket, typed on the io_context's own executor, bound to any address
        // of its target's family.
        asio::basic_datagram_socket<udp, asio::io_context::executor_type> probe(io.get_executor());
        const Status probe_bound = open_bound(probe, udp::endpoint(any_address_like(loopback), 0));
        ASSERT_TRUE(probe_bound.ok()) << probe_bound.error();
        EXPECT_EQ(probe.local_endpoint().protocol(), echo.local_endpoint().protocol());
        EXPECT_TRUE(probe.local_endpoint().address().is_unspecified());

        udp::socket taken(io);
        const Status in_use = open_bound(taken, echo.local_endpoint());
        ASSERT_FALSE(in_use.ok());
        EXPECT_EQ(in_use.error(), "Address already in use");
    }
}

TEST(SocketSetup, TheAnyAddressOfEachFamily) {
    EXPECT_EQ(any_address_like(v4_loopback).to_string(), "0.0.0.0");
    EXPECT_EQ(any_address_like(asio::ip::make_address("127.0.0.2")).to_string(), "0.0.0.0");
    EXPECT_EQ(any_address_like(v6_loopback).to_string(), "::");
    EXPECT_EQ(any_address_like(asio::ip::make_address("::ffff:127.0.0.1")).to_string(), "::");
}

}  // namespace
