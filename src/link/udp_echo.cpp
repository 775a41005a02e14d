// The UDP echo port of the Agent: every datagram straight back to its sender.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/text.hpp"
#include "link/agent_server.hpp"
#include "link/link_detail.hpp"

namespace {

std::uint16_t port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

}  // namespace

// The datagram path receives into one reused buffer and sends from it: no allocation, no
// lock, no log. The thread waits in the receive itself, so an answer goes out as soon as the
// system hands the datagram over, with no worker of the runtime to wake first.
void udp_echo_loop(int fd, std::stop_token stop) {
    // Stopping shuts the socket down, which ends a receive that is waiting.
    std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    sockaddr_storage own{};
    socklen_t own_length = sizeof own;
    const std::uint16_t own_port =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) == 0 ? port_of(own) : 0;
    std::array<unsigned char, 256> buffer;
    std::mutex pause_lock;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
        sockaddr_storage sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t n =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (stop.stop_requested()) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            link_detail::log_line("[agent] echo recv error: " + os_error_text(errno));
            std::unique_lock l(pause_lock);
            pause.wait_for(l, stop, std::chrono::milliseconds(200), [] { return false; });
            continue;
        }
        // Privileged ports and a peer echo service on our own port never get an answer: two
        // echo ports answering each other would bounce one forged datagram forever.
        const std::uint16_t from = port_of(sender);
        if (from < 1024 || from == own_port) continue;
        (void)::sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender),
                       sender_length);
    }
}

UdpEcho::UdpEcho(int fd) : fd_(fd), thread_([fd](std::stop_token stop) { udp_echo_loop(fd, std::move(stop)); }) {}

UdpEcho::~UdpEcho() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

Result<std::unique_ptr<UdpEcho>> start_udp_echo(boost::asio::ip::udp::socket socket) {
    // Taken out of the runtime's reactor, which would otherwise wake a worker for every
    // datagram the thread receives.
    boost::system::error_code ec;
    const int fd = socket.release(ec);
    if (ec) return error(ec.message());
    try {
        return std::make_unique<UdpEcho>(fd);
    } catch (const std::system_error& e) {
        ::close(fd);
        return error(std::string("no thread for it: ") + e.what());
    }
}
