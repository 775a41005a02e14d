// The lock's waiting paths, compiled once here rather than in every file that takes a lock.
#include "core/async_lock.hpp"

#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

void AsyncRwLock::resume(boost::asio::any_io_executor executor, Handler handler) {
    boost::asio::defer(executor, [h = std::move(handler)]() mutable { std::move(h)(); });
}

template <class Token>
auto AsyncRwLock::acquire(bool writer, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, writer](auto handler) {
            std::unique_lock l(m_);
            const bool free_now = waiters_.empty() && !writer_ && (writer ? readers_ == 0 : true);
            if (free_now) {  // freed between the try and here
                if (writer)
                    writer_ = true;
                else
                    ++readers_;
                l.unlock();
                boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
                resume(ex, Handler(std::move(handler)));
                return;
            }
            boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
            waiters_.push_back(Waiter{writer, ex, Handler(std::move(handler))});
        },
        token);
}

void AsyncRwLock::unlock(bool writer) {
    std::vector<Waiter> ready;  // stays without storage when nobody waits
    {
        std::lock_guard l(m_);
        if (writer)
            writer_ = false;
        else
            --readers_;
        while (!waiters_.empty() && !writer_) {
            Waiter& next = waiters_.front();
            if (next.writer) {
                if (readers_ > 0) break;
                writer_ = true;
            } else {
                ++readers_;
            }
            ready.push_back(std::move(next));
            waiters_.pop_front();
        }
    }
    for (auto& w : ready) resume(w.executor, std::move(w.handler));
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::write() {
    if (auto guard = try_write()) co_return std::move(*guard);
    co_await acquire(true, boost::asio::use_awaitable);
    co_return Guard(this, true);
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::read() {
    if (auto guard = try_read()) co_return std::move(*guard);
    co_await acquire(false, boost::asio::use_awaitable);
    co_return Guard(this, false);
}
