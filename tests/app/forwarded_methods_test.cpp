// Every remote_ command against the Agent's method table: a Console linked to this
// program's Agent server, whose method call only records the names it is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/agent_methods.hpp"
#include "app/app_state.hpp"
#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace {

namespace asio = boost::asio;

// The Agent methods no remote_ command forwards: served to Consoles, called by none.
const std::set<std::string> local_only = {"app_version", "monitor_start", "monitor_stop"};

// One value for each argument a remote_ command takes; rows without one ignore them.
constexpr const char* every_argument = R"({"req": {"prefix": "t"}, "cfg": {"proto": "udp"}, "testId": "t1"})";

template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> work) {
    auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    return *asio::co_spawn(runtime.executor(), wrapped(std::move(work)), asio::use_future).get();
}

struct AskedMethods {
    std::mutex lock;
    std::vector<std::string> names;
};

asio::awaitable<Result<Json>> record(std::shared_ptr<AskedMethods> asked, std::string method) {
    {
        std::lock_guard l(asked->lock);
        asked->names.push_back(std::move(method));
    }
    co_return Json(nullptr);
}

class ForwardedMethods : public ::testing::Test {
protected:
    void SetUp() override {
        Config agent_cfg = config_missing_values();
        agent_cfg.role = Role::agent;
        agent_cfg.agent_listen_addr = "127.0.0.1";
        agent_cfg.agent_listen_port = 0;  // the system picks one; the echo port beside it is not used here
        agent_cfg.agent_pair_token = "0123456789ab";
        agent = make_app_state(agent_cfg, runtime);
        AgentServerContext ctx = agent_context(*agent);
        ctx.methods = [a = asked](std::string method, RequestParams) { return record(a, std::move(method)); };
        run_on(runtime, [](AgentServerContext c) -> asio::awaitable<bool> {
            co_await run_agent_server(std::move(c));
            co_return true;
        }(std::move(ctx)));
        const std::optional<std::string> bound = agent->agent_status->value.bound_addr;
        ASSERT_TRUE(bound);
        const auto port = word_as_number<std::uint16_t>(bound->substr(bound->rfind(':') + 1));
        ASSERT_TRUE(port) << *bound;

        Config console_cfg = config_missing_values();
        console_cfg.role = Role::console;
        console_cfg.console_agent_addr = "127.0.0.1";
        console_cfg.console_agent_port = *port;
        console_cfg.console_pair_token = "0123456789ab";
        console = make_app_state(console_cfg, runtime);
        auto linked = run_on(runtime, console_connect(console_context(*console)));
        ASSERT_TRUE(linked.ok()) << linked.error();
    }

    // Runs the command and answers the methods the Agent was asked for while it ran.
    std::vector<std::string> methods_asked_by(const std::string& command) {
        std::size_t before = 0;
        {
            std::lock_guard l(asked->lock);
            before = asked->names.size();
        }
        const std::string answer = testsupport::call_command(table, console, runtime, command, every_argument);
        EXPECT_FALSE(answer.starts_with("error: ") || answer == "not handled") << command << ": " << answer;
        std::lock_guard l(asked->lock);
        return std::vector<std::string>(asked->names.begin() + static_cast<std::ptrdiff_t>(before), asked->names.end());
    }

    Runtime runtime{2};
    CommandTable table = build_command_table();
    std::shared_ptr<AskedMethods> asked = std::make_shared<AskedMethods>();
    std::shared_ptr<AppState> agent;
    std::shared_ptr<AppState> console;
};

TEST_F(ForwardedMethods, EachRemoteCommandForwardsItsNamesakeAndEachServedMethodIsReached) {
    const std::vector<std::string> served = agent_method_names();
    const std::set<std::string> served_set(served.begin(), served.end());
    EXPECT_EQ(served_set.size(), served.size()) << "a method name stands twice in the table";

    std::set<std::string> forwarded;
    std::size_t remote_rows = 0;
    for (const Command& c : table) {
        if (!c.name.starts_with("remote_")) continue;
        ++remote_rows;
        // One request, of the method the command is named after, and one the Agent serves.
        const std::vector<std::string> asked_for = methods_asked_by(c.name);
        EXPECT_EQ(asked_for, std::vector<std::string>{c.name.substr(std::string_view("remote_").size())}) << c.name;
        for (const std::string& method : asked_for) {
            EXPECT_TRUE(served_set.count(method)) << c.name << " forwards " << method << ", which no Agent serves";
            forwarded.insert(method);
        }
    }
    EXPECT_EQ(remote_rows, 22u);

    for (const std::string& method : served) {
        const bool is_forwarded = forwarded.count(method) > 0;
        const bool is_local_only = local_only.count(method) > 0;
        EXPECT_TRUE(is_forwarded != is_local_only)
            << method << (is_forwarded ? " is forwarded but listed as local only"
                                       : " is neither forwarded nor local only");
    }
    for (const std::string& method : local_only) EXPECT_TRUE(served_set.count(method)) << method << " is not served";
}

}  // namespace
