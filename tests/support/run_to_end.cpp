#include "support/run_to_end.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace testsupport {

void run_to_end(Runtime& runtime, boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

}  // namespace testsupport
