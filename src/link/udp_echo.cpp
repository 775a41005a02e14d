// The UDP echo port of the Agent: every datagram straight back to its sender.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/siphash.hpp"
#include "core/text.hpp"
#include "link/agent_server.hpp"
#include "link/link_detail.hpp"

namespace {

std::uint16_t port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Room before the datagram in the receive buffer for its sender: family, port, address.
constexpr std::size_t sender_bytes = 2 + 2 + 16;
constexpr std::size_t datagram_bytes = 256;

// Writes the sender into the `sender_bytes` before the datagram, so that one hash covers
// the sender and the bytes together.
void put_sender(unsigned char* at, const sockaddr_storage& sender) {
    std::memset(at, 0, sender_bytes);
    std::memcpy(at, &sender.ss_family, 2);
    if (sender.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sender);
        std::memcpy(at + 2, &in.sin_port, 2);
        std::memcpy(at + 4, &in.sin_addr, 4);
    } else if (sender.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sender);
        std::memcpy(at + 2, &in6.sin6_port, 2);
        std::memcpy(at + 4, &in6.sin6_addr, 16);
    }
}

// The datagrams answered lately, by a keyed hash of sender and bytes, in a table of fixed
// size: one slot per hash, the newer answer taking it. A probe never sends the same bytes
// twice, so a datagram equal to one answered to the same sender within the last second is
// an echo coming back: from another echo port, or from a service that answers every
// datagram. Not answering it ends what one forged datagram started. A slot taken over by
// another datagram only lets one more round of such an exchange through.
class RecentAnswers {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::duration memory = std::chrono::seconds(1);

    RecentAnswers() : slots_(slot_count) {}

    // True when `digest` was answered within the last second; else it is noted as answered now.
    bool seen_else_note(std::uint64_t digest, clock::time_point now) {
        Slot& slot = slots_[digest & (slot_count - 1)];
        if (slot.digest == digest && slot.answered && now - slot.at < memory) return true;
        slot = Slot{digest, now, true};
        return false;
    }

private:
    static constexpr std::size_t slot_count = 8192;
    struct Slot {
        std::uint64_t digest = 0;
        clock::time_point at{};
        bool answered = false;
    };
    std::vector<Slot> slots_;
};

}  // namespace

// The datagram path receives into one reused buffer and sends from it, noting each answer
// in a table of fixed size: no allocation, no lock, no log. The thread waits in the receive
// itself, so an answer goes out as soon as the system hands the datagram over, with no
// worker of the runtime to wake first.
void udp_echo_loop(int fd, std::stop_token stop) {
    // Stopping shuts the socket down, which ends a receive that is waiting.
    std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    sockaddr_storage own{};
    socklen_t own_length = sizeof own;
    const std::uint16_t own_port =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) == 0 ? port_of(own) : 0;
    // The sender's bytes, then the datagram.
    std::array<unsigned char, sender_bytes + datagram_bytes> buffer;
    unsigned char* const datagram = buffer.data() + sender_bytes;
    RecentAnswers recent;
    const SipKey& key = process_sip_key();
    std::mutex pause_lock;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
        sockaddr_storage sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t n =
            ::recvfrom(fd, datagram, datagram_bytes, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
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
        // Nor does an echo port elsewhere, or a service that answers everything: the same
        // bytes coming back from where they went are not answered again.
        put_sender(buffer.data(), sender);
        const std::uint64_t digest = siphash<1, 3>(
            key, std::string_view(reinterpret_cast<const char*>(buffer.data()), sender_bytes + std::size_t(n)));
        if (recent.seen_else_note(digest, RecentAnswers::clock::now())) continue;
        (void)::sendto(fd, datagram, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender),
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
