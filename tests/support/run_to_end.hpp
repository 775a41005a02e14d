#pragma once
// Waiting from a test's own thread for a coroutine run on the runtime. Only the coroutine
// that keeps the answer is made per type; the spawn and the wait are compiled once, in
// run_to_end.cpp, instead of in every test file and for every type of answer.
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

class Runtime;

namespace testsupport {

// Runs `work` on the runtime's workers and blocks until it ends; an exception it ends with
// is thrown here.
void run_to_end(Runtime& runtime, boost::asio::awaitable<void> work);

template <class T>
boost::asio::awaitable<void> keep_answer(boost::asio::awaitable<T> work, std::optional<T>& answer) {
    answer.emplace(co_await std::move(work));
}

// Runs `work` on the runtime and waits for its answer.
template <class T>
T run_and_wait(Runtime& runtime, boost::asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        run_to_end(runtime, std::move(work));
    } else {
        std::optional<T> answer;
        run_to_end(runtime, keep_answer(std::move(work), answer));
        return std::move(*answer);
    }
}

}  // namespace testsupport
