#pragma once
// Helpers the link's own files share; not part of its public face.
#include <iostream>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/json_reader.hpp"
#include "link/link_status.hpp"

namespace link_detail {

// Address, ":" and port; an IPv6 address in square brackets.
inline std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep) {
    const std::string port = std::to_string(ep.port());
    if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + port;
    return ep.address().to_string() + ":" + port;
}

// Event payloads are written with sorted keys; a failing sink never fails the caller.
inline void emit(const PageEventSink& events, const std::string& name, const Json& payload) {
    if (!events) return;
    try {
        events(name, json_text(with_sorted_keys(payload)));
    } catch (...) {
    }
}

// The message a read left in `buffer`, without a copy; valid until the buffer changes.
inline std::string_view text_of(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// One whole line on standard error.
inline void log_line(const std::string& line) { std::cerr << (line + "\n") << std::flush; }

}  // namespace link_detail
