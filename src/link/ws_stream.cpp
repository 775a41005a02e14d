#include "link/ws_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "link/link_detail.hpp"

namespace link_detail {

boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ws_read(WsStream& ws,
                                                                                  boost::beast::flat_buffer& buffer) {
    return ws.async_read(buffer, as_result_continuing);
}

boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ws_write(WsStream& ws,
                                                                                   boost::asio::const_buffer bytes) {
    return ws.async_write(bytes, as_result_continuing);
}

boost::asio::awaitable<std::tuple<boost::system::error_code>> ws_close(
    WsStream& ws, const boost::beast::websocket::close_reason& reason) {
    return ws.async_close(reason, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace link_detail
