// The addresses at which a Console may reach this machine.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "core/text.hpp"
#include "link/agent_server.hpp"

// Walks the getifaddrs list once and keeps the text of each IPv4 address outside 127.x.x.x and
// each IPv6 address but ::1; other families are passed over. Only a failing getifaddrs gives an
// error; with no address left the list is empty.
Result<std::vector<std::string>> agent_lan_ips() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return error("getifaddrs: " + os_error_text(errno));
    std::vector<std::string> out;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // An interface entry can come without an address, and the family is read through this
        // pointer.
        if (!ifa->ifa_addr) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            std::array<unsigned char, 4> bytes;
            std::memcpy(bytes.data(), &sin->sin_addr, 4);
            if (bytes[0] == 127) continue;
            out.push_back(boost::asio::ip::address_v4(bytes).to_string());
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
            std::array<unsigned char, 16> bytes;
            std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
            const boost::asio::ip::address_v6 v6(bytes);  // no zone
            if (v6.is_loopback()) continue;
            out.push_back(v6.to_string());
        }
    }
    freeifaddrs(list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
