#pragma once
// Helpers the link's own files share; not part of its public face.
#include <iostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/json_reader.hpp"
#include "link/link_status.hpp"

// The names the link's files spell Asio and Beast with.
namespace boost::beast::http {}
namespace boost::beast::websocket {}
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace link_detail {

// A completion token that marks its operation as the continuation of the work running now:
// a write or read that completes at once is then queued on this worker's own list, to run
// when the current handler returns, instead of waking an idle worker to run it.
template <class Token>
struct as_continuation_t {
    Token token;
};
template <class Token>
constexpr as_continuation_t<Token> as_continuation(Token token) {
    return {token};
}

template <class Handler>
struct continuation_handler {
    Handler handler;
    template <class... Args>
    void operator()(Args&&... args) {
        std::move(handler)(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(continuation_handler*) { return true; }
};

}  // namespace link_detail

template <class Token, class... Signatures>
struct boost::asio::async_result<link_detail::as_continuation_t<Token>, Signatures...> {
    template <class Initiation, class RawToken, class... Args>
    static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
        Token inner_token(token.token);
        return boost::asio::async_initiate<Token, Signatures...>(
            [init = std::forward<Initiation>(initiation)](auto&& handler, auto&&... inner) mutable {
                using H = std::decay_t<decltype(handler)>;
                std::move(init)(link_detail::continuation_handler<H>{std::forward<decltype(handler)>(handler)},
                                std::forward<decltype(inner)>(inner)...);
            },
            inner_token, std::forward<Args>(args)...);
    }
};

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, link_detail::continuation_handler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const link_detail::continuation_handler<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const link_detail::continuation_handler<Handler>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

namespace link_detail {

// An operation's results as a tuple, its error among them, instead of an exception.
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// The reads and writes of a connection's frames: results as a tuple, completing at once
// on the worker that started them.
inline constexpr auto as_result_continuing = as_continuation(as_result);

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
