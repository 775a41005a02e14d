#include "link/message_budget.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

MessageBudget::MessageBudget(std::size_t total, std::size_t claim) : total_(total), claim_(std::min(claim, total)) {}

bool MessageBudget::fits(const Account& account, std::size_t bytes) const {
    const std::size_t free = total_ - used_;
    if (bytes > free) return false;
    const Account* oldest = in_progress_.empty() ? nullptr : in_progress_.begin()->second;
    if (oldest == &account) return true;
    const std::size_t oldest_held = oldest ? oldest->held : 0;
    const std::size_t keep = claim_ > oldest_held ? claim_ - oldest_held : 0;
    return free - bytes >= keep;
}

bool MessageBudget::try_take(Account& account, std::size_t bytes) {
    std::lock_guard l(m_);
    if (!fits(account, bytes)) return false;
    account.held += bytes;
    used_ += bytes;
    return true;
}

asio::awaitable<bool> MessageBudget::wait(Account& account, std::size_t bytes) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this, &account, bytes](auto handler) {
            std::vector<Ready> ready;
            asio::any_io_executor ex = asio::get_associated_executor(handler);
            {
                std::lock_guard l(m_);
                if (fits(account, bytes)) {  // room came between the try and here
                    account.held += bytes;
                    used_ += bytes;
                    ready.push_back(Ready{ex, Handler(std::move(handler)), true});
                } else {
                    account.waiting = true;
                    waiters_.push_back(Waiter{&account, bytes, ex, Handler(std::move(handler))});
                }
            }
            resume(ready);
        },
        asio::use_awaitable);
}

asio::awaitable<bool> MessageBudget::take(Account& account, std::size_t bytes) {
    if (try_take(account, bytes)) co_return true;
    co_return co_await wait(account, bytes);
}

void MessageBudget::give_back(Account& account, std::size_t bytes) {
    std::vector<Ready> ready;
    {
        std::lock_guard l(m_);
        bytes = std::min(bytes, account.held);
        account.held -= bytes;
        used_ -= bytes;
        grant_waiting(ready);
    }
    resume(ready);
}

void MessageBudget::begin_message(Account& account) {
    std::lock_guard l(m_);
    if (account.ticket != 0) return;
    account.ticket = next_ticket_++;
    in_progress_.emplace(account.ticket, &account);
}

void MessageBudget::end_message(Account& account) {
    std::vector<Ready> ready;
    {
        std::lock_guard l(m_);
        if (account.ticket == 0) return;
        in_progress_.erase(account.ticket);
        account.ticket = 0;
        grant_waiting(ready);  // another message may now be the oldest
    }
    resume(ready);
}

void MessageBudget::cancel(Account& account) {
    std::vector<Ready> ready;
    {
        std::lock_guard l(m_);
        if (!account.waiting) return;
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.account == &account; });
        account.waiting = false;
        ready.push_back(Ready{it->executor, std::move(it->handler), false});
        waiters_.erase(it);
    }
    resume(ready);
}

std::size_t MessageBudget::in_use() const {
    std::lock_guard l(m_);
    return used_;
}

std::size_t MessageBudget::held(const Account& account) const {
    std::lock_guard l(m_);
    return account.held;
}

// The oldest message first when it waits, then the others in the order they came.
void MessageBudget::grant_waiting(std::vector<Ready>& ready) {
    if (waiters_.empty()) return;
    auto grant = [&](std::list<Waiter>::iterator it) {
        it->account->held += it->bytes;
        it->account->waiting = false;
        used_ += it->bytes;
        ready.push_back(Ready{it->executor, std::move(it->handler), true});
        return waiters_.erase(it);
    };
    if (!in_progress_.empty()) {
        const Account* oldest = in_progress_.begin()->second;
        auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.account == oldest; });
        if (it != waiters_.end() && fits(*it->account, it->bytes)) grant(it);
    }
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (fits(*it->account, it->bytes))
            it = grant(it);
        else
            ++it;
    }
}

// A waiter resumes on its own executor after the task that made room.
void MessageBudget::resume(std::vector<Ready>& ready) {
    for (Ready& r : ready)
        asio::defer(r.executor, [h = std::move(r.handler), granted = r.granted]() mutable { std::move(h)(granted); });
}

MessageBuffer::MessageBuffer(MessageBudget& budget, std::size_t largest)
    : budget_(budget), limit_(claim_for(largest)) {}

MessageBuffer::~MessageBuffer() { abandon(); }

asio::awaitable<bool> MessageBuffer::make_room() {
    if (has_room()) co_return true;
    const std::size_t wanted = std::min(limit_, std::max({capacity_ * 2, size_ + first_capacity, first_capacity}));
    if (!co_await budget_.take(account_, wanted - capacity_)) co_return false;
    // realloc: a large block grows by remapping its pages, without a copy and without holding
    // the old and the new block at once.
    char* grown = static_cast<char*>(std::realloc(data_, wanted));
    if (!grown) {
        budget_.give_back(account_, wanted - capacity_);
        throw std::bad_alloc();
    }
    data_ = grown;
    capacity_ = wanted;
    co_return true;
}

void MessageBuffer::begin_message() {
    if (in_message_) return;
    in_message_ = true;
    budget_.begin_message(account_);
}

void MessageBuffer::end_message() {
    if (!in_message_) return;
    in_message_ = false;
    budget_.end_message(account_);
}

void MessageBuffer::clear() {
    size_ = 0;
    if (capacity_ > kept_capacity) release();
}

void MessageBuffer::abandon() {
    end_message();
    release();
}

void MessageBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    if (capacity_ > 0) budget_.give_back(account_, capacity_);
    capacity_ = 0;
}
