#pragma once
// A UDP echo on loopback for the probe tests, with faults to order. Its delays cost no time:
// it subtracts a chosen delay from the send time the datagram carries (the probe's own
// monotonic clock), so every round trip comes out at least that long without waiting. Only
// `hold` keeps answers back for real, for faults that depend on when an echo arrives.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace probe_test {

struct EchoFaults {
    // Subtracted from the send time of the datagram with this sequence number.
    std::function<std::chrono::nanoseconds(std::uint64_t sequence)> delay = [](std::uint64_t) {
        return std::chrono::nanoseconds(0);
    };
    unsigned drop_every = 0;         // drop the k-th, 2k-th, ... datagram
    std::size_t answer_bytes = 0;    // 0: as long as the datagram; else cut or padded to this
    bool duplicate = false;          // answer every datagram twice
    unsigned duplicate_every = 0;    // answer the k-th, 2k-th, ... datagram twice
    std::uint64_t sequence_offset = 0;  // added to the sequence number of every answer
    std::chrono::milliseconds hold{0};  // answer each datagram this much later, for real
    unsigned close_after = 0;        // after this many datagrams, close the port for a moment
    std::chrono::milliseconds closed_for{300};
};

class TestEcho {
public:
    explicit TestEcho(EchoFaults faults = {}, std::uint16_t port = 0) : faults_(std::move(faults)) {
        port_ = open(port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestEcho() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    TestEcho(const TestEcho&) = delete;
    TestEcho& operator=(const TestEcho&) = delete;

    std::uint16_t port() const { return port_; }
    // Datagrams answered so far (a duplicate counts twice).
    std::uint64_t answered() const { return answered_; }
    bool reopened() const { return reopened_; }

private:
    std::uint16_t open(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("echo bind");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> bytes;
        sockaddr_storage to;
        socklen_t to_len;
    };

    void serve() {
        std::vector<std::uint8_t> buf(512);
        std::deque<Held> held;
        std::uint64_t seen = 0;
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            while (!held.empty() && held.front().due <= now) {
                const Held& h = held.front();
                answer(h.bytes.data(), h.bytes.size(), h.to, h.to_len, 1);
                held.pop_front();
            }
            int wait_ms = 20;
            if (!held.empty())
                wait_ms = static_cast<int>(std::clamp<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - now).count(), 0, 20));
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) <= 0) continue;
            sockaddr_storage from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0) continue;
            ++seen;
            if (faults_.drop_every && seen % faults_.drop_every == 0) continue;
            std::size_t len = static_cast<std::size_t>(n);
            if (len >= 16) {
                std::uint64_t sequence = 0, sent = 0;
                std::memcpy(&sequence, buf.data(), 8);
                std::memcpy(&sent, buf.data() + 8, 8);
                sent -= static_cast<std::uint64_t>(faults_.delay(sequence).count());
                sequence += faults_.sequence_offset;
                std::memcpy(buf.data(), &sequence, 8);
                std::memcpy(buf.data() + 8, &sent, 8);
            }
            if (faults_.answer_bytes) {
                if (faults_.answer_bytes > len) std::memset(buf.data() + len, 0x5a, faults_.answer_bytes - len);
                len = faults_.answer_bytes;
            }
            const int copies =
                faults_.duplicate || (faults_.duplicate_every && seen % faults_.duplicate_every == 0) ? 2 : 1;
            if (faults_.hold.count() > 0) {
                for (int c = 0; c < copies; ++c)
                    held.push_back({std::chrono::steady_clock::now() + faults_.hold,
                                    std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)),
                                    from, from_len});
            } else {
                answer(buf.data(), len, from, from_len, copies);
            }
            if (faults_.close_after && seen == faults_.close_after) {
                // Datagrams sent meanwhile meet a closed port: the prober gets ICMP errors.
                ::close(fd_);
                std::this_thread::sleep_for(faults_.closed_for);
                open(port_);
                reopened_ = true;
            }
        }
    }

    void answer(const std::uint8_t* bytes, std::size_t len, const sockaddr_storage& to, socklen_t to_len, int copies) {
        for (; copies > 0; --copies)
            if (::sendto(fd_, bytes, len, 0, reinterpret_cast<const sockaddr*>(&to), to_len) >= 0) ++answered_;
    }

    EchoFaults faults_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<bool> reopened_{false};
};

}  // namespace probe_test
