// The hand-offs between the Console link's tasks: the first outcome of a call is the one
// kept, limits fire earliest first and never after a close, and the writer's channel hands
// over everything queued, in order, until it is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "link/console_sync.hpp"

namespace {

namespace asio = boost::asio;
using link_detail::Deadlines;
using link_detail::Outbox;
using link_detail::ReplySlot;
using Outcome = ReplySlot::Outcome;
using namespace std::chrono_literals;

// Runs `work` on `io`, and `meanwhile` once it waits, until nothing is left.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work, std::function<void()> meanwhile = {}) {
    std::optional<T> result;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        result = std::move(value);
    });
    if (meanwhile) asio::post(io, std::move(meanwhile));
    io.restart();
    io.run();
    return std::move(result).value();
}

// The slot's first outcome, or else "reply" with the value 0, put now.
std::pair<Outcome, std::optional<Result<Json>>> first_outcome(ReplySlot& slot) {
    slot.put(Outcome::reply, Result<Json>(Json(0)));
    asio::io_context io;
    return run(io, slot.next());
}

TEST(ReplySlot, TheFirstOutcomeIsKept) {
    const struct {
        const char* name;
        std::vector<Outcome> puts;  // a reply carries the value 1
        Outcome kept;
    } cases[] = {
        {"reply, then the limit and the link's end",
         {Outcome::reply, Outcome::timed_out, Outcome::dropped},
         Outcome::reply},
        {"the limit, then a late reply", {Outcome::timed_out, Outcome::reply}, Outcome::timed_out},
        {"the link's end, then a reply", {Outcome::dropped, Outcome::reply}, Outcome::dropped},
    };
    for (const auto& c : cases) {
        ReplySlot slot;
        for (Outcome o : c.puts)
            slot.put(o, o == Outcome::reply ? std::optional<Result<Json>>(Result<Json>(Json(1))) : std::nullopt);
        auto [outcome, reply] = first_outcome(slot);
        EXPECT_EQ(outcome, c.kept) << c.name;
        EXPECT_EQ(reply.has_value(), c.kept == Outcome::reply) << c.name;
        if (reply) {
            EXPECT_EQ(reply->value(), Json(1)) << c.name;
        }
    }
}

TEST(ReplySlot, AWaitingCallWakesOnItsReply) {
    asio::io_context io;
    auto slot = std::make_shared<ReplySlot>();
    auto [outcome, reply] =
        run(io, slot->next(), [slot] { slot->put(Outcome::reply, Result<Json>(error("no such method"))); });
    EXPECT_EQ(outcome, Outcome::reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error(), "no such method");
}

TEST(Deadlines, EachLimitFiresOnceAndADroppedOneNever) {
    asio::io_context io;
    auto deadlines = std::make_shared<Deadlines>(io.get_executor());
    auto late = std::make_shared<ReplySlot>();
    auto early = std::make_shared<ReplySlot>();  // added after `late`, with an earlier limit
    auto dropped = std::make_shared<ReplySlot>();
    auto answered = std::make_shared<ReplySlot>();
    const auto now = Deadlines::clock::now();
    deadlines->add(now + 150ms, late);
    deadlines->add(now + 50ms, early);
    deadlines->drop(deadlines->add(now + 100ms, dropped));
    deadlines->add(now + 100ms, answered);
    answered->put(Outcome::reply, Result<Json>(Json(1)));
    io.run();  // returns once no limit is left
    EXPECT_EQ(first_outcome(*late).first, Outcome::timed_out);
    EXPECT_EQ(first_outcome(*early).first, Outcome::timed_out);
    EXPECT_EQ(first_outcome(*dropped).second->value(), Json(0));
    EXPECT_EQ(first_outcome(*answered).second->value(), Json(1));
}

TEST(Deadlines, NoLimitFiresAfterAClose) {
    asio::io_context io;
    auto deadlines = std::make_shared<Deadlines>(io.get_executor());
    auto before = std::make_shared<ReplySlot>();
    auto after = std::make_shared<ReplySlot>();
    deadlines->add(Deadlines::clock::now() + 20ms, before);
    deadlines->close();
    deadlines->add(Deadlines::clock::now(), after);
    io.run();  // the cancelled wait alone is left
    EXPECT_EQ(first_outcome(*before).second->value(), Json(0));
    EXPECT_EQ(first_outcome(*after).second->value(), Json(0));
}

TEST(Outbox, HandsOverWhatIsQueuedInOrderUntilClosed) {
    asio::io_context io;
    Outbox outbox;
    std::vector<std::string> taken;
    EXPECT_TRUE(outbox.push("a"));
    EXPECT_TRUE(outbox.push("b"));
    EXPECT_TRUE(run(io, outbox.next(taken)));
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b"}));

    // A waiting writer wakes for the next message.
    EXPECT_TRUE(run(io, outbox.next(taken), [&] { outbox.push("c"); }));
    EXPECT_EQ(taken, (std::vector<std::string>{"c"}));

    // Once closed, nothing queued is handed over and nothing more is taken.
    EXPECT_TRUE(outbox.push("d"));
    outbox.close();
    EXPECT_TRUE(outbox.closed());
    EXPECT_FALSE(outbox.push("e"));
    EXPECT_FALSE(run(io, outbox.next(taken)));
    EXPECT_TRUE(taken.empty());
}

TEST(Outbox, AWaitingWriterWakesOnAClose) {
    asio::io_context io;
    Outbox outbox;
    std::vector<std::string> taken{"stale"};
    EXPECT_FALSE(run(io, outbox.next(taken), [&] { outbox.close(); }));
    EXPECT_TRUE(taken.empty());
}

}  // namespace
