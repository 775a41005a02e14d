#pragma once
// An asynchronous read-write lock for tasks on the runtime: a task that waits yields its
// thread instead of blocking it. Waiters are served in arrival order, so a writer is never
// starved by a stream of readers. Use it only where a lock is held across a co_await;
// elsewhere a plain std::mutex is simpler and faster.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

class AsyncRwLock {
public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(AsyncRwLock* lock, bool writer) : lock_(lock), writer_(writer) {}
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), writer_(o.writer_) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = std::exchange(o.lock_, nullptr);
                writer_ = o.writer_;
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (lock_) std::exchange(lock_, nullptr)->unlock(writer_);
        }

    private:
        AsyncRwLock* lock_ = nullptr;
        bool writer_ = false;
    };

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // A free lock is taken without a trip through the scheduler.
    boost::asio::awaitable<Guard> write();
    boost::asio::awaitable<Guard> read();

    // Without waiting: a guard when the lock was free, else an empty optional.
    std::optional<Guard> try_write() {
        std::lock_guard l(m_);
        if (writer_ || readers_ > 0 || !waiters_.empty()) return std::nullopt;
        writer_ = true;
        return Guard(this, true);
    }
    std::optional<Guard> try_read() {
        std::lock_guard l(m_);
        if (writer_ || !waiters_.empty()) return std::nullopt;
        ++readers_;
        return Guard(this, false);
    }

private:
    using Handler = boost::asio::any_completion_handler<void()>;
    struct Waiter {
        bool writer;
        boost::asio::any_io_executor executor;
        Handler handler;
    };

    // A waiter handed the lock resumes after the releasing task, on the releasing thread:
    // no other worker is woken for it.
    static void resume(boost::asio::any_io_executor executor, Handler handler);
    // Completes once the lock is this caller's; used only by write() and read().
    template <class Token>
    auto acquire(bool writer, Token&& token);
    void unlock(bool writer);

    std::mutex m_;
    bool writer_ = false;
    int readers_ = 0;
    std::deque<Waiter> waiters_;
};

// A value under its own async lock, shared by reference counting (an AppState member).
template <class T>
struct Locked {
    AsyncRwLock lock;
    T value;

    template <class... Args>
    explicit Locked(Args&&... args) : value(std::forward<Args>(args)...) {}
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T, class... Args>
Shared<T> make_shared_locked(Args&&... args) {
    return std::make_shared<Locked<T>>(std::forward<Args>(args)...);
}
