#pragma once
// The memory that Consoles' messages may take on the Agent: one budget of bytes shared by
// every connection, and each connection's buffer for the message it is reading, whose
// capacity is held from that budget. A connection that finds no room waits before it reads
// on, so TCP holds its sender back.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

// Every connection may hold part of a message and wait for more room, so room is handed out
// by one rule that keeps the oldest message in progress able to complete: others take bytes
// only while what it may still need stays free. Once it completes and gives its bytes back,
// the next oldest finds at least `claim` free, and so on. With no message in progress, `claim`
// itself stays free for the next one. Thread-safe.
class MessageBudget {
public:
    // What one connection holds. Touched only through the budget, under its lock.
    class Account {
        friend class MessageBudget;
        std::size_t held = 0;
        std::uint64_t ticket = 0;  // the message's place in the order messages began; 0: none
        bool waiting = false;
    };

    // `total` bytes in all; `claim`: the most that one connection needs to complete a message.
    MessageBudget(std::size_t total, std::size_t claim);
    MessageBudget(const MessageBudget&) = delete;
    MessageBudget& operator=(const MessageBudget&) = delete;

    // Takes `bytes` more for `account` at once when the rule allows.
    bool try_take(Account& account, std::size_t bytes);
    // Takes `bytes` more for `account`, waiting until the rule allows: true, or false when
    // cancel() ended the wait. One wait per account at a time.
    boost::asio::awaitable<bool> take(Account& account, std::size_t bytes);
    void give_back(Account& account, std::size_t bytes);
    // Marks the account as reading a message, which makes it the oldest one once those that
    // began before it have ended.
    void begin_message(Account& account);
    void end_message(Account& account);
    // Ends a wait of this account with false; nothing when it is not waiting.
    void cancel(Account& account);

    std::size_t in_use() const;
    std::size_t held(const Account& account) const;

private:
    using Handler = boost::asio::any_completion_handler<void(bool)>;
    struct Waiter {
        Account* account;
        std::size_t bytes;
        boost::asio::any_io_executor executor;
        Handler handler;
    };
    struct Ready {
        boost::asio::any_io_executor executor;
        Handler handler;
        bool granted;
    };

    bool fits(const Account& account, std::size_t bytes) const;
    void grant_waiting(std::vector<Ready>& ready);
    static void resume(std::vector<Ready>& ready);

    boost::asio::awaitable<bool> wait(Account& account, std::size_t bytes);

    mutable std::mutex m_;
    const std::size_t total_;
    const std::size_t claim_;
    std::size_t used_ = 0;
    std::uint64_t next_ticket_ = 1;
    std::map<std::uint64_t, Account*> in_progress_;  // by ticket: the first is the oldest
    // A list, so that a waiter leaving from the middle moves no other: Boost 1.81's
    // any_completion_handler recurses without end when move-assigned.
    std::list<Waiter> waiters_;
};

// One connection's buffer for the message it reads, grown as the message arrives and held
// from the budget. Touched by one task at a time.
class MessageBuffer {
public:
    // Messages up to `largest` bytes.
    MessageBuffer(MessageBudget& budget, std::size_t largest);
    ~MessageBuffer();
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // What a connection needs from the budget to complete any message.
    static std::size_t claim_for(std::size_t largest) { return largest + 1; }

    // Whether a read's worth is free, or the buffer is as large as it gets.
    bool has_room() const { return capacity_ - size_ >= first_capacity || capacity_ >= limit_; }
    // Grows the buffer when it has no room, waiting for the budget: true, or false when
    // cancel_wait() ended the wait.
    boost::asio::awaitable<bool> make_room();
    void cancel_wait() { budget_.cancel(account_); }

    boost::asio::mutable_buffer free_space() { return {data_ + size_, capacity_ - size_}; }
    void commit(std::size_t n) { size_ += n; }
    std::string_view text() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    bool in_message() const { return in_message_; }
    void begin_message();
    void end_message();
    // After its message has been read: a small buffer is kept for the next one, a large one
    // is given back.
    void clear();
    // Gives back all it holds, as for a message that will not be read to its end.
    void abandon();

    static constexpr std::size_t first_capacity = 4 * 1024;
    static constexpr std::size_t kept_capacity = 64 * 1024;

private:
    void release();

    MessageBudget& budget_;
    MessageBudget::Account account_;
    const std::size_t limit_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool in_message_ = false;
};
