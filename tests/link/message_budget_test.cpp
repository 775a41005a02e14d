#include "link/message_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace asio = boost::asio;

namespace {

constexpr std::size_t claim = 1000;

TEST(MessageBudget, KeepsRoomForTheNextMessageWhenNoneIsUnderWay) {
    MessageBudget budget(3000, claim);
    MessageBudget::Account a, b;
    EXPECT_FALSE(budget.try_take(a, 2001));
    EXPECT_TRUE(budget.try_take(a, 2000));
    budget.begin_message(b);
    // The oldest message under way may take all that is free; others must leave it its claim.
    EXPECT_TRUE(budget.try_take(b, 600));
    EXPECT_FALSE(budget.try_take(a, 1));
    EXPECT_TRUE(budget.try_take(b, 400));
    EXPECT_FALSE(budget.try_take(b, 1));
    budget.give_back(b, 1000);
    budget.end_message(b);
    EXPECT_EQ(budget.in_use(), 2000u);
    EXPECT_EQ(budget.held(a), 2000u);
}

TEST(MessageBudget, TheOldestMessageDecides) {
    MessageBudget budget(2500, claim);
    MessageBudget::Account first, second;
    budget.begin_message(first);
    budget.begin_message(second);
    EXPECT_TRUE(budget.try_take(first, 500));
    // 2000 free; the first may still need 500.
    EXPECT_TRUE(budget.try_take(second, 1500));
    EXPECT_FALSE(budget.try_take(second, 1));
    EXPECT_TRUE(budget.try_take(first, 500));
    budget.give_back(first, 1000);
    budget.end_message(first);
    // Now the second is the oldest: it may take the rest.
    EXPECT_TRUE(budget.try_take(second, 1000));
    EXPECT_EQ(budget.in_use(), 2500u);
}

// Connections that each read a message of `claim` bytes in small steps, in turn, into a budget
// that holds a few such messages: every one completes, however they interleave.
TEST(MessageBudget, MessagesReadInTurnAllComplete) {
    for (int connections : {2, 5, 17}) {
        MessageBudget budget(2 * claim + claim / 2, claim);
        std::vector<MessageBudget::Account> accounts(connections);
        std::vector<std::size_t> got(connections, 0);
        int complete = 0;
        for (int round = 0; complete < connections; ++round) {
            ASSERT_LT(round, 10000) << connections << " connections stopped with " << complete << " complete";
            for (int i = 0; i < connections; ++i) {
                if (got[i] == claim) continue;
                const std::size_t step = std::min<std::size_t>(claim - got[i], 10 + (i * 37 + round) % 90);
                if (!budget.try_take(accounts[i], step)) continue;
                if (got[i] == 0) budget.begin_message(accounts[i]);
                got[i] += step;
                if (got[i] == claim) {
                    budget.end_message(accounts[i]);
                    budget.give_back(accounts[i], claim);
                    ++complete;
                }
            }
        }
        EXPECT_EQ(budget.in_use(), 0u);
    }
}

TEST(MessageBudget, AWaitEndsWhenRoomComesBackOrWhenCancelled) {
    asio::io_context io;
    MessageBudget budget(2000, claim);
    MessageBudget::Account holder, waiter, other;
    ASSERT_TRUE(budget.try_take(holder, 1000));
    std::optional<bool> granted, cancelled;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { granted = co_await budget.take(waiter, 500); }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { cancelled = co_await budget.take(other, 800); }, asio::detached);
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(granted);
    EXPECT_FALSE(cancelled);
    budget.cancel(other);
    budget.give_back(holder, 500);
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(granted, std::optional<bool>(true));
    EXPECT_EQ(cancelled, std::optional<bool>(false));
    EXPECT_EQ(budget.held(waiter), 500u);
    EXPECT_EQ(budget.held(other), 0u);
}

TEST(MessageBudget, TheOldestWaitingMessageGoesFirst) {
    asio::io_context io;
    MessageBudget budget(3000, claim);
    MessageBudget::Account holder, early, oldest, late;
    ASSERT_TRUE(budget.try_take(holder, 2000));
    budget.begin_message(oldest);
    std::optional<bool> early_got, oldest_got, late_got;
    auto take = [&](MessageBudget::Account& a, std::size_t n, std::optional<bool>& got) {
        asio::co_spawn(io, [&, n]() -> asio::awaitable<void> { got = co_await budget.take(a, n); }, asio::detached);
    };
    take(early, 500, early_got);
    take(oldest, 1001, oldest_got);
    take(late, 500, late_got);
    io.run_for(std::chrono::milliseconds(20));
    budget.give_back(holder, 1);
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(oldest_got, std::optional<bool>(true));
    EXPECT_FALSE(early_got);
    EXPECT_FALSE(late_got);
    budget.cancel(early);
    budget.cancel(late);
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(early_got, std::optional<bool>(false));
    EXPECT_EQ(late_got, std::optional<bool>(false));
    EXPECT_EQ(budget.in_use(), 3000u);
}

TEST(MessageBuffer, GrowsWithTheBudgetAndGivesALargeBufferBack) {
    asio::io_context io;
    MessageBudget budget(1 << 20, MessageBuffer::claim_for(200000));
    MessageBuffer buffer(budget, 200000);
    auto fill = [&](std::size_t bytes) -> asio::awaitable<void> {
        while (buffer.size() < bytes) {
            EXPECT_TRUE(co_await buffer.make_room());
            buffer.commit(std::min(buffer.free_space().size(), bytes - buffer.size()));
        }
    };
    asio::co_spawn(io, fill(1000), asio::detached);
    io.run();
    EXPECT_EQ(budget.in_use(), buffer.capacity());
    buffer.clear();
    EXPECT_EQ(buffer.capacity(), MessageBuffer::first_capacity);  // kept for the next message
    asio::co_spawn(io, fill(200000), asio::detached);
    io.restart();
    io.run();
    EXPECT_LE(buffer.capacity(), MessageBuffer::claim_for(200000));
    EXPECT_EQ(budget.in_use(), buffer.capacity());
    buffer.clear();
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
