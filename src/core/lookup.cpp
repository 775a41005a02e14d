#include "core/lookup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"

// First form: numeric addresses parsed, names through Asio's resolver.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_host(
    Runtime& runtime, std::string host, std::chrono::milliseconds deadline) {
    (void)deadline;
    boost::system::error_code ec;
    auto numeric = boost::asio::ip::make_address(host, ec);
    if (!ec) co_return std::vector<boost::asio::ip::address>{numeric};
    boost::asio::ip::tcp::resolver resolver(runtime.executor());
    auto [rec, results] = co_await resolver.async_resolve(
        host, "", boost::asio::as_tuple(boost::asio::use_awaitable));
    if (rec) co_return error(rec.message());
    std::vector<boost::asio::ip::address> out;
    for (const auto& r : results) out.push_back(r.endpoint().address());
    co_return out;
}
