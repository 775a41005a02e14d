#pragma once
// The hand-offs between the Console link's tasks: a task's wake-up, one call's reply slot,
// the time limits of a connection's calls, and the writer's channel. Internal to the link.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace link_detail {

// A task's wake-up. The woken task resumes at once on the waking thread where its executor
// allows it (a reply's caller on the plain runtime, the writer from inside its connection's
// strand), else it is queued there; no other worker is woken for it. So whoever notifies
// holds no plain mutex at that moment: the woken task may run before notify() returns.
class Wake {
public:
    // Wakes the waiting task, or else the next one to wait.
    void notify() {
        std::unique_lock l(m_);
        if (!waiter_) {
            pending_ = true;
            return;
        }
        Waiter w = std::move(*waiter_);
        waiter_.reset();
        l.unlock();
        resume(std::move(w));
    }
    // Completes after a notify since the last wait. One task waits at a time.
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler);
                Waiter w{executor, Handler(std::move(handler))};
                std::unique_lock l(m_);
                if (pending_) {
                    pending_ = false;
                    l.unlock();
                    resume(std::move(w));
                    return;
                }
                waiter_ = std::move(w);
            },
            token);
    }

private:
    using Handler = boost::asio::any_completion_handler<void()>;
    struct Waiter {
        boost::asio::any_io_executor executor;
        Handler handler;
    };
    static void resume(Waiter w) {
        boost::asio::dispatch(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
    }

    std::mutex m_;
    std::optional<Waiter> waiter_;
    bool pending_ = false;
};

// One call's outcome: the Agent's reply (a value or its error text), the time limit, or the
// link going away, whichever comes first; later ones are dropped.
class ReplySlot {
public:
    enum class Outcome { reply, timed_out, dropped };

    void put(Outcome outcome, std::optional<Result<Json>> reply = std::nullopt) {
        {
            std::lock_guard l(m_);
            if (outcome_) return;
            outcome_ = outcome;
            reply_ = std::move(reply);
        }
        wake_.notify();
    }
    void close() { put(Outcome::dropped); }

    // The first outcome; with it the reply, when that came first.
    boost::asio::awaitable<std::pair<Outcome, std::optional<Result<Json>>>> next() {
        for (;;) {
            {
                std::lock_guard l(m_);
                if (outcome_) {
                    std::pair<Outcome, std::optional<Result<Json>>> taken{*outcome_, std::move(reply_)};
                    co_return taken;
                }
            }
            co_await wake_.async_wait(boost::asio::use_awaitable);
        }
    }

private:
    std::mutex m_;
    std::optional<Outcome> outcome_;
    std::optional<Result<Json>> reply_;
    Wake wake_;
};

// The time limits of one connection's calls, kept on one timer armed for the earliest of
// them: a call whose limit ends after that costs no timer operation, and one answered in
// time costs none either. Any thread may add or drop a limit.
class Deadlines : public std::enable_shared_from_this<Deadlines> {
public:
    using clock = std::chrono::steady_clock;
    using Key = std::pair<clock::time_point, std::uint64_t>;

    explicit Deadlines(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

    // At `when`, `slot` gets the outcome "timed out" unless it has one already.
    Key add(clock::time_point when, const std::shared_ptr<ReplySlot>& slot) {
        std::lock_guard l(m_);
        const Key key{when, next_++};
        limits_.emplace(key, slot);
        if (!closed_ && (!armed_ || when < armed_at_)) arm(when);
        return key;
    }
    void drop(Key key) {
        std::lock_guard l(m_);
        limits_.erase(key);
    }
    // No limit fires after this.
    void close() {
        std::lock_guard l(m_);
        closed_ = true;
        limits_.clear();
        if (armed_) timer_.cancel();
    }

private:
    // Under the lock.
    void arm(clock::time_point when) {
        armed_ = true;
        armed_at_ = when;
        timer_.expires_at(when);
        timer_.async_wait(
            [self = shared_from_this(), when](boost::system::error_code ec) { self->fired(ec, when); });
    }
    void fired(boost::system::error_code ec, clock::time_point when) {
        std::vector<std::shared_ptr<ReplySlot>> late;
        {
            std::lock_guard l(m_);
            // A wait replaced by an earlier one, or the end of the connection.
            if (ec || closed_ || !armed_ || when != armed_at_) return;
            armed_ = false;
            const auto now = clock::now();
            while (!limits_.empty() && limits_.begin()->first.first <= now) {
                if (auto slot = limits_.begin()->second.lock()) late.push_back(std::move(slot));
                limits_.erase(limits_.begin());
            }
            if (!limits_.empty()) arm(limits_.begin()->first.first);
        }
        for (auto& slot : late) slot->put(ReplySlot::Outcome::timed_out);
    }

    std::mutex m_;
    std::map<Key, std::weak_ptr<ReplySlot>> limits_;
    std::uint64_t next_ = 0;
    boost::asio::steady_timer timer_;
    bool armed_ = false;
    bool closed_ = false;
    clock::time_point armed_at_{};
};

// The writer channel: unbounded, many senders, the link's writer task its one receiver.
class Outbox {
public:
    bool push(std::string text) {
        {
            std::lock_guard l(m_);
            if (closed_) return false;
            queue_.push_back(std::move(text));
            if (queue_.size() > 1) return true;  // the writer is awake already
        }
        wake_.notify();
        return true;
    }
    void close() {
        {
            std::lock_guard l(m_);
            closed_ = true;
        }
        wake_.notify();
    }
    bool closed() {
        std::lock_guard l(m_);
        return closed_;
    }
    // Swaps every message queued now, in order (at least one), into `taken` (emptied first,
    // so the two vectors trade their storage back and forth); false once closed.
    boost::asio::awaitable<bool> next(std::vector<std::string>& taken) {
        taken.clear();
        for (;;) {
            {
                std::lock_guard l(m_);
                if (closed_) co_return false;
                if (!queue_.empty()) {
                    taken.swap(queue_);
                    co_return true;
                }
            }
            co_await wake_.async_wait(boost::asio::use_awaitable);
        }
    }

private:
    std::mutex m_;
    std::vector<std::string> queue_;
    bool closed_ = false;
    Wake wake_;
};

}  // namespace link_detail
