// A whole probe run: the echo target from the configuration, parameter clamping, the stored
// result, and the remote load through a fake remote call.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json_reader.hpp"
#include "core/runtime.hpp"
#include "engine/probe.hpp"
#include "probe/test_echo.hpp"
#include "support/run_to_end.hpp"

namespace {
using namespace std::chrono_literals;
using probe_test::EchoFaults;
using probe_test::TestEcho;
namespace asio = boost::asio;

// Answers the load calls from a list, one answer per call; "no answer" waits a minute.
class FakeAgent {
public:
    struct Call {
        std::string method;
        Json params;
        std::chrono::seconds limit;
    };
    // An empty optional stands for an agent that stays silent, while a Result holding an error is
    // an answer that arrived and reports a failure.
    explicit FakeAgent(std::vector<std::optional<Result<Json>>> answers = {}) : answers_(std::move(answers)) {}

    RemoteCall remote_call() {
        // The coroutine reaches this through the lambda object, so both the returned callable and
        // the FakeAgent must live until the call has ended.
        return [this](std::string method, Json params, std::chrono::seconds limit) -> asio::awaitable<Result<Json>> {
            std::optional<Result<Json>> answer;
            {
                // The lock is released before the first co_await. A coroutine may resume on
                // another thread, and a mutex must be unlocked by the thread that locked it. The
                // call is recorded first, so even one that gets no answer shows up in calls().
                std::lock_guard l(lock_);
                calls_.push_back({method, params, limit});
                // Once the list is used up, further calls find no answer and wait, just like an
                // empty entry.
                if (next_ < answers_.size()) answer = answers_[next_++];
            }
            if (answer) co_return *answer;
            const auto executor = co_await asio::this_coro::executor;
            asio::steady_timer never(executor, 60s);
            // With as_tuple a cancelled wait returns an error code and does not throw, so the
            // coroutine ends in an ordinary way when the caller gives up early.
            co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return error("gave up");
        };
    }
    // Returns a copy made under the lock, because a load call may still add to the list from a
    // runtime thread.
    std::vector<Call> calls() const {
        std::lock_guard l(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::optional<Result<Json>>> answers_;
    std::size_t next_ = 0;
    std::vector<Call> calls_;
};

Result<Json> status_reply(const char* status) { return Json{{"test_id", "udp_high_load"}, {"status", status}}; }

class ProbeRun : public ::testing::Test {
protected:
    Runtime runtime{2};
    GuardedConfig config;
    CriteriaStore results = make_shared_locked<ResultMap<CriteriaResult>>();
    // Records each name for which the linked address was asked, so a test can tell whether the
    // lookup got that far.
    std::vector<std::string> linked_asked;
    // Empty means that there is no linked address for the name, and the run has to resolve it by
    // itself.
    std::optional<asio::ip::address> linked;

    void agent_at(std::string addr, std::uint16_t port) {
        std::lock_guard l(config.lock);
        config.value.console_agent_addr = std::move(addr);
        config.value.console_agent_port = port;
    }
    // The Agent's listen port for an echo: the echo sits on the port after it.
    void agent_with_echo(std::string addr, const TestEcho& echo) {
        agent_at(std::move(addr), static_cast<std::uint16_t>(echo.port() - 1));
    }

    // The context refers to the fixture's config, results and runtime, and its remote call points
    // into the agent. Waiting here for the result keeps the agent alive for as long as the probe
    // runs.
    CriteriaResult run(ProbeSpec spec, FakeAgent& agent, LoadWaits waits = {}) {
        LinkedAddress reached = [this](std::string addr) -> asio::awaitable<std::optional<asio::ip::address>> {
            linked_asked.push_back(addr);
            co_return linked;
        };
        const ProbeContext context{config, results, runtime, agent.remote_call(), reached, waits};
        return testsupport::run_and_wait(runtime, run_latency_probe(context, std::move(spec)));
    }
    // The agent made here has no answers, so this overload suits specs that put no load on the
    // network.
    CriteriaResult run(ProbeSpec spec) {
        FakeAgent agent;
        return run(std::move(spec), agent);
    }

    // An empty return means that nothing was stored under this id, which a default result would
    // hide.
    std::optional<CriteriaResult> stored(const std::string& id) {
        auto it = results->value.find(id);
        if (it == results->value.end()) return std::nullopt;
        return it->second;
    }
};

// The rate is left open, so the spec's default of 200 a second applies.
ProbeParams for_ms(std::uint64_t ms) { return ProbeParams{std::nullopt, ms}; }

TEST_F(ProbeRun, NotConfigured) {
    // Either half missing is enough: an address without a port, or a port with an address that is
    // only white space.
    const std::pair<const char*, std::uint16_t> cases[] = {{"127.0.0.1", 0}, {" \t ", 7745}, {"", 0}};
    for (const auto& [addr, port] : cases) {
        agent_at(addr, port);
        const CriteriaResult r = run(basic_latency_spec({}));
        EXPECT_EQ(r.status, ResultStatus::not_configured);
        EXPECT_EQ(r.message,
                  "Console is not paired with an Agent yet \u2014 set console_agent_addr and port in the Connection "
                  "view.");
        EXPECT_TRUE(r.metrics.empty());
        EXPECT_FALSE(r.evidence);
        // The outcome is stored even though no probe was sent, so the stored result agrees with
        // the one returned.
        ASSERT_TRUE(stored("basic_probe_latency"));
        EXPECT_EQ(stored("basic_probe_latency")->message, r.message);
    }
}

TEST_F(ProbeRun, BadEchoTargets) {
    // The port in each message is the listen port 7745 plus one. An IPv6 address needs brackets,
    // since "::1:7746" does not show where the address ends. Having a colon or a bracket, none of
    // these is taken for a host name.
    const std::pair<const char*, const char*> cases[] = {
        {"::1", "bad echo target ::1:7746 \u2014 invalid socket address syntax"},
        {"fe80::1", "bad echo target fe80::1:7746 \u2014 invalid socket address syntax"},
        {"[::1", "bad echo target [::1:7746 \u2014 invalid socket address syntax"},
        {"[not-v6]", "bad echo target [not-v6]:7746 \u2014 invalid socket address syntax"},
        {"[]", "bad echo target []:7746 \u2014 invalid socket address syntax"},
        {"127.0.0.1:80", "bad echo target 127.0.0.1:80:7746 \u2014 invalid socket address syntax"},
    };
    for (const auto& [addr, want] : cases) {
        agent_at(addr, 7745);
        const CriteriaResult r = run(basic_latency_spec({}));
        EXPECT_EQ(r.status, ResultStatus::fail);
        EXPECT_EQ(r.message, want);
        EXPECT_TRUE(r.metrics.empty());
        EXPECT_FALSE(r.evidence);
    }
    // A malformed address is refused before the linked address is asked for.
    EXPECT_TRUE(linked_asked.empty());
}

TEST_F(ProbeRun, ANameThatDoesNotResolveIsABadTarget) {
    // The top-level domain .invalid is reserved and does not resolve. The reason after the dash
    // comes from the system's resolver and differs between machines, so only its presence is
    // checked.
    agent_at("no-such-agent.invalid", 7745);
    const CriteriaResult r = run(basic_latency_spec({}));
    EXPECT_EQ(r.status, ResultStatus::fail);
    const std::string head = "bad echo target no-such-agent.invalid:7746 \u2014 ";
    EXPECT_TRUE(r.message.starts_with(head)) << r.message;
    EXPECT_GT(r.message.size(), head.size());
    EXPECT_EQ(linked_asked, std::vector<std::string>{"no-such-agent.invalid"});
}

TEST_F(ProbeRun, AHostNameIsLookedUpFirstIPv4First) {
    TestEcho echo;  // IPv4 only
    // The blanks around the name must be trimmed for the lookup and for the message. A system may
    // list ::1 for localhost as well; the echo hears IPv4 only, so a received count above zero
    // shows which address was used.
    agent_with_echo(" localhost ", echo);
    const CriteriaResult r = run(basic_latency_spec(for_ms(300)));
    EXPECT_TRUE(r.message.starts_with("localhost:" + std::to_string(echo.port()) + " \u00b7 wire smoke \u00b7 unloaded"))
        << r.message;
    EXPECT_GT(r.metrics.at("received"), 0);
    EXPECT_EQ(r.metrics.at("received"), static_cast<double>(echo.answered()));
}

TEST_F(ProbeRun, ALinkedNameProbesTheAddressTheLinkReached) {
    TestEcho echo;
    // The name itself can't be resolved, so echoes can arrive only if the linked address is used
    // in its place.
    linked = asio::ip::make_address("127.0.0.1");
    agent_with_echo("agent.lan.invalid", echo);
    const CriteriaResult r = run(basic_latency_spec(for_ms(300)));
    EXPECT_EQ(linked_asked, std::vector<std::string>{"agent.lan.invalid"});
    EXPECT_GT(r.metrics.at("received"), 0) << r.message;
}

TEST_F(ProbeRun, ListenPort65535IsProbedOnEchoPort65535) {
    // The port after 65535 would wrap to 0 in 16 bits, so the echo port stays at 65535. The helper
    // agent_with_echo would set 65534 and miss this case.
    TestEcho echo({}, 65535);
    agent_at("127.0.0.1", 65535);
    const CriteriaResult r = run(basic_latency_spec(for_ms(200)));
    EXPECT_TRUE(r.message.starts_with("127.0.0.1:65535 \u00b7 ")) << r.message;
    EXPECT_GT(r.metrics.at("received"), 0);
}

TEST_F(ProbeRun, ZeroRateAndDurationAreRaised) {
    TestEcho echo;
    agent_with_echo("127.0.0.1", echo);
    // These zeros are given values and must not fall back to the defaults of an empty optional.
    // They are raised to the smallest run: 1 a second for 100 ms.
    const CriteriaResult r = run(basic_latency_spec(ProbeParams{0, 0}));
    // One datagram a second for 100 ms: exactly one send.
    EXPECT_EQ(r.metrics.at("rate_pps"), 1);
    EXPECT_EQ(r.metrics.at("sent"), 1);
    EXPECT_GE(r.duration_ms, 100u);
}

TEST_F(ProbeRun, AnUnloadedResultAndItsMetrics) {
    // The 60 ms are only written into the send times; the echoes return at once and all fit into
    // the short run.
    TestEcho echo({.delay = [](std::uint64_t) { return std::chrono::nanoseconds(60ms); }});
    agent_with_echo("127.0.0.1", echo);
    const CriteriaResult r = run(basic_latency_spec(for_ms(500)));
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.metrics) keys.push_back(k);
    // The map yields its keys in sorted order, which puts p99_9_ms before p99_ms, as the digit 9
    // sorts before the letter m. The bucket and drift keys are missing because this spec has no
    // buckets.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "load_status_code", "loss_pct", "max_ms", "mean_ms", "min_ms",
                                              "p50_ms", "p95_ms", "p99_9_ms", "p99_ms", "rate_pps", "received",
                                              "sent"}));
    // 60 ms is beyond the warn limit of 50 ms.
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_GE(r.metrics.at("min_ms"), 60);
    EXPECT_LE(r.metrics.at("p50_ms"), r.metrics.at("p95_ms"));
    EXPECT_EQ(r.metrics.at("load_status_code"), 0);
    EXPECT_EQ(r.metrics.at("rate_pps"), 200);
    EXPECT_EQ(r.metrics.at("count"), r.metrics.at("received"));
    // Evidence holds the bucketed summary, and this probe has none to keep.
    EXPECT_FALSE(r.evidence);
    EXPECT_EQ(r.test_id, "basic_probe_latency");

    // A second run replaces the first.
    const CriteriaResult again = run(basic_latency_spec(for_ms(200)));
    // Results are stored by test id, so the second run overwrites the first and the map stays at
    // one entry.
    EXPECT_EQ(results->value.size(), 1u);
    EXPECT_EQ(stored("basic_probe_latency")->message, again.message);
}

TEST_F(ProbeRun, ABucketedProbeKeepsItsSummaryWholeAsEvidence) {
    TestEcho echo;
    agent_with_echo("127.0.0.1", echo);
    FakeAgent agent;
    // Sustained load for a probe of 5 s or less never calls the Agent.
    const CriteriaResult r = run(stress_endurance_spec(for_ms(1000)), agent);
    EXPECT_TRUE(agent.calls().empty());
    // No load cycle was finished, so the label has no status to show and the code is 5, the one
    // for unknown.
    EXPECT_NE(r.message.find(" \u00b7 load[unknown] \u00b7 "), std::string::npos) << r.message;
    EXPECT_EQ(r.metrics.at("load_status_code"), 5);
    // A run of 1 s fits into one bucket of 300 s; it is its own baseline and can't drift.
    EXPECT_EQ(r.metrics.at("bucket_count"), 1);
    EXPECT_EQ(r.metrics.at("bucket_ms"), 300000);
    EXPECT_EQ(r.metrics.at("bucket_populated"), 1);
    EXPECT_EQ(r.metrics.at("drifted"), 0);
    EXPECT_NE(r.message.find(" \u00b7 1 buckets \u00b7 baseline p95 "), std::string::npos) << r.message;
    ASSERT_TRUE(r.evidence);
    // The summary is written as compact JSON, without white space between its parts.
    EXPECT_EQ(r.evidence->find(' '), std::string::npos);
    const Json evidence = Json::parse(*r.evidence);
    EXPECT_EQ(evidence["bucket_ms"], 300000);
    ASSERT_EQ(evidence["buckets"].size(), 1u);
    EXPECT_EQ(evidence["buckets"][0]["count"], evidence["overall"]["count"]);
    EXPECT_EQ(evidence["overall"]["count"].get<double>(), r.metrics.at("count"));
}

struct LoadCase {
    const char* name;
    ProbeSpec spec;
    // Given to the agent in order. A list longer than calls shows that the load stopped before it
    // used all of them.
    std::vector<std::optional<Result<Json>>> answers;
    LoadWaits waits;
    const char* label;
    double code;
    std::size_t calls;
};

class ProbeLoad : public ProbeRun {
protected:
    void check(const LoadCase& c) {
        SCOPED_TRACE(c.name);
        TestEcho echo;
        agent_with_echo("127.0.0.1", echo);
        FakeAgent agent(c.answers);
        const CriteriaResult r = run(c.spec, agent, c.waits);
        // The separators on both sides make sure that the whole label is matched and not just a
        // part of it.
        EXPECT_NE(r.message.find(std::string(" \u00b7 ") + c.label + " \u00b7 "), std::string::npos) << r.message;
        EXPECT_EQ(r.metrics.at("load_status_code"), c.code);
        const auto calls = agent.calls();
        ASSERT_EQ(calls.size(), c.calls);
        for (const auto& call : calls) {
            EXPECT_EQ(call.method, "criteria_run_one");
            EXPECT_EQ(call.params, (Json{{"test_id", "udp_high_load"}}));
            EXPECT_EQ(call.limit, 120s);
        }
        // Whatever becomes of the load, the probe itself must go on and receive its echoes.
        EXPECT_GT(r.metrics.at("received"), 0);
    }
};

// Answered loads keep the probe's own waits; only the one that never answers shortens them.
TEST_F(ProbeLoad, SingleLoadForms) {
    // A reply that is the bare number 7 has no status to read and counts as unknown. An error is
    // prefixed with its cycle and then cut to 48 characters, which costs the text its end. In the
    // last case the agent would stay silent for 60 s, so the waits are cut to 300 ms.
    const LoadCase cases[] = {
        {"pass", p95_latency_spec(for_ms(300)), {status_reply("pass")}, {}, "load[pass]", 1, 1},
        {"warn", p95_latency_spec(for_ms(300)), {status_reply("warn")}, {}, "load[warn]", 2, 1},
        {"no status", p95_latency_spec(for_ms(300)), {Result<Json>(Json(7))}, {}, "load[unknown]", 5, 1},
        {"error",
         p95_latency_spec(for_ms(300)),
         {Result<Json>(error("console not connected \u2014 pair to an agent first"))},
         {},
         "load[error: cycle 1: console not connected \u2014 pair to an agen]",
         5,
         1},
        {"no answer", p95_latency_spec(for_ms(300)), {std::nullopt}, {300ms, 300ms}, "load[timeout]", 5, 1},
    };
    for (const LoadCase& c : cases) check(c);
}

TEST_F(ProbeLoad, SustainedStopsAtSkip) {
    // The run lasts longer than 5 s because a shorter one makes no sustained calls at all. The
    // pass in second place must stay unused: after a skip there is no point in asking again.
    check({"skip", p999_latency_spec(for_ms(8000)), {status_reply("skip"), status_reply("pass")}, {}, "load[skip]", 3, 1});
}

TEST_F(ProbeLoad, SustainedStopsAtTheThirdCycleFailing) {
    // The 3 in the label counts the cycles run, not the failures, of which there is only one. The
    // fourth answer stays unused, since a failing cycle ends the load.
    check({"third fails",
           p999_latency_spec(for_ms(12000)),
           {status_reply("pass"), status_reply("pass"), status_reply("fail"), status_reply("pass")},
           {},
           "load[3\u00d7 fail]",
           4,
           3});
}

TEST_F(ProbeLoad, SustainedEndsAtAnError) {
    // Cycles are numbered from 1, so the error carries a 2. It replaces the earlier pass in the
    // label, and with fewer than 48 characters it is shown in full.
    check({"second errs",
           p999_latency_spec(for_ms(12000)),
           {status_reply("pass"), Result<Json>(error("agent timed out (120s)"))},
           {},
           "load[error: cycle 2: agent timed out (120s)]",
           5,
           2});
}

}  // namespace
