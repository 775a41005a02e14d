#pragma once
// A name server on port 53 of a loopback address that holds every query until told to
// answer it, put in place by bind-mounting a resolv.conf over /etc/resolv.conf. Only for
// tests that run under tests/ns-run (a mount namespace of their own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

class HeldNameServer {
public:
    // `address` in host byte order; `options` is the resolv.conf options line.
    explicit HeldNameServer(std::uint32_t address = INADDR_LOOPBACK, const std::string& options = "timeout:30 attempts:1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
        std::string templ = (std::filesystem::temp_directory_path() / "rirazoduz-resolv-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return;
        dir_ = templ;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &at.sin_addr, text, sizeof text);
        write_text(dir_ / "resolv.conf", std::string("nameserver ") + text + "\noptions " + options + "\n");
        bound_ = ::mount((dir_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }
    ~HeldNameServer() {
        if (bound_) ::umount("/etc/resolv.conf");
        if (fd_ >= 0) ::close(fd_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    HeldNameServer(const HeldNameServer&) = delete;
    HeldNameServer& operator=(const HeldNameServer&) = delete;

    bool ready() const { return bound_; }

    // Takes the queries that have arrived within `wait_ms`.
    void collect(int wait_ms) {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            Query q;
            q.bytes.resize(512);
            socklen_t len = sizeof q.from;
            const ssize_t n =
                ::recvfrom(fd_, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from), &len);
            if (n < 12) continue;
            q.bytes.resize(static_cast<std::size_t>(n));
            ++asked_[static_cast<unsigned char>(q.bytes[0]) * 256 + static_cast<unsigned char>(q.bytes[1])];
            names_.insert(query_name(q.bytes));
            held_.push_back(std::move(q));
            wait_ms = 0;
        }
    }
    // Collects until `name` has been asked for; false when it is not within `bound_ms`.
    bool wait_for_name(const std::string& name, int bound_ms = 20000) {
        for (int waited = 0; !asked_for(name) && waited < bound_ms; waited += 50) collect(50);
        return asked_for(name);
    }
    std::size_t queries() const { return asked_.size(); }
    bool asked_for(const std::string& name) const { return names_.count(name) > 0; }
    bool any_asked_twice() const {
        for (const auto& [id, count] : asked_)
            if (count > 1) return true;
        return false;
    }
    // Answers every held query: no such name, so the resolver ends at once.
    void answer_all() {
        for (auto& q : held_) {
            q.bytes[2] = static_cast<char>(static_cast<unsigned char>(q.bytes[2]) | 0x80);  // a response
            q.bytes[3] = static_cast<char>(0x83);                                            // NXDOMAIN
            ::sendto(fd_, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from), sizeof q.from);
        }
        held_.clear();
    }
    // Answers what is held and what still arrives for a while, so that lookups left
    // running end before the test does.
    void release() {
        for (int i = 0; i < 20; ++i) answer_all(), collect(50);
    }

private:
    struct Query {
        std::string bytes;
        sockaddr_in from{};
    };
    // The question's name, its labels joined by dots.
    static std::string query_name(const std::string& bytes) {
        std::string name;
        for (std::size_t at = 12; at < bytes.size() && bytes[at] != 0;) {
            const auto length = static_cast<unsigned char>(bytes[at]);
            if (!name.empty()) name += '.';
            name += bytes.substr(at + 1, length);
            at += 1 + length;
        }
        return name;
    }

    int fd_ = -1;
    std::filesystem::path dir_;
    bool bound_ = false;
    std::vector<Query> held_;
    std::map<int, int> asked_;
    std::set<std::string> names_;
};

}  // namespace testsupport
