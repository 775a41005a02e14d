#pragma once
// The WebSocket stream of both ends of the link and the frame operations they share, as
// plain functions. Beast's read, write and close operations are large templates; declared
// here and defined in ws_stream.cpp, each is compiled once instead of in every file that
// reads or writes frames. Each returns the operation itself, unstarted: awaiting it is
// awaiting the operation, as if it had been called in place.
#include <cstddef>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace link_detail {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// One whole message into `buffer`; like the write, completed on the worker that started it
// when it completes at once (link_detail::as_result_continuing).
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ws_read(WsStream& ws,
                                                                                  boost::beast::flat_buffer& buffer);
// One message of `bytes`, of the kind set by the stream's text() or binary().
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ws_write(WsStream& ws,
                                                                                   boost::asio::const_buffer bytes);
// The closing handshake with `reason`.
boost::asio::awaitable<std::tuple<boost::system::error_code>> ws_close(
    WsStream& ws, const boost::beast::websocket::close_reason& reason);

}  // namespace link_detail
