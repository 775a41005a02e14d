#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "support/command_calls.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"

namespace {

using namespace std::chrono_literals;

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "rirazoduz-disp-XXXXXX").string();
        dir = ::mkdtemp(templ.data());
        ::setenv("RIRAZODUZ_DATA_DIR", dir.c_str(), 1);
        Config cfg = config_missing_values();
        cfg.role = Role::agent;
        state = make_app_state(cfg, runtime);
        table = build_command_table();
    }
    void TearDown() override {
        ::unsetenv("RIRAZODUZ_DATA_DIR");
        std::filesystem::remove_all(dir);
    }

    // Calls a command and waits for its answer: the JSON text, or "error: " and the text.
    std::string call(const std::string& name, const std::string& args = "{}") {
        return testsupport::call_command(table, state, runtime, name, args);
    }

    std::filesystem::path dir;
    Runtime runtime{4};
    std::shared_ptr<AppState> state;
    CommandTable table;
};

TEST_F(Dispatcher, NamesMatchExactly) {
    EXPECT_EQ(call("role_get"), "\"agent\"");
    for (const char* name : {"Role_get", "role_gett", "role_ge", ""}) EXPECT_EQ(call(name), "not handled") << name;
    EXPECT_EQ(command_not_found_text("role_gett"), "command role_gett not found");
}

TEST_F(Dispatcher, AnswersOfTheCoreCommands) {
    struct Case {
        const char* name;
        const char* args;
        const char* answer;
    } cases[] = {
        {"app_version", "{}", "\"0.1.0\""},
        {"platform_info", "{}", R"({"arch":"x86_64","linux":true,"os":"linux"})"},
        {"role_default", "{}", "\"agent\""},
        {"role_get", R"({"anything":[1,2]})", "\"agent\""},
        {"role_set", R"({"role":"console"})", "null"},
        {"role_get", "{}", "\"console\""},
        {"role_set", R"({"role":{"unset":null}})", "null"},
        {"role_set", R"({"role":"Agent"})",
         R"(error: command role_set: invalid argument role: unknown variant "Agent", expected one of "agent", "console", "unset")"},
        {"role_set", "{}", "error: command role_set: invalid argument role: missing"},
        {"role_set", R"({"role":null})", "error: command role_set: invalid argument role: expected an enumeration name, found null"},
        {"role_get", "{}", "\"unset\""},
        {"config_set", R"({"cfg":{"agent_listen_port":70000}})",
         R"(error: command config_set: invalid argument cfg: key "agent_listen_port": 70000 is out of range for an unsigned 16-bit integer)"},
        {"config_set", R"({"cfg":{"role":"agent","target_ssid":"lab"},"extra":true})", "null"},
        {"role_get", "{}", "\"agent\""},
        {"role_get", "[1]", "error: command role_get: invalid arguments: expected an object, found an array"},
        {"role_get", R"({"a":1,"a":2})", R"(error: command role_get: invalid arguments: duplicate key "a")"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;

    auto cfg = Json::parse(call("config_get"));
    EXPECT_EQ(cfg.size(), 18u);
    EXPECT_EQ(cfg.begin().key(), "role");
    EXPECT_EQ(cfg["target_ssid"], "lab");
    EXPECT_EQ(cfg["agent_listen_port"], 7745);  // a missing key takes its missing value
    EXPECT_EQ(cfg["agent_pair_token"], "");

    auto token = Json::parse(call("pair_token_rotate"));
    EXPECT_EQ(token.get<std::string>().size(), 12u);
    EXPECT_EQ(Json::parse(call("config_get"))["agent_pair_token"], token);
}

TEST_F(Dispatcher, ArgumentsAreTakenByTheirCamelCaseKey) {
    table.push_back({"echo_test_id", [](std::shared_ptr<AppState>, const CommandArgs& a)
                                         -> boost::asio::awaitable<CommandResult> {
                         auto id = a.required<std::string>("testId");
                         if (!id) co_return id.take_error();
                         co_return Json(id.value());
                     }});
    EXPECT_EQ(call("echo_test_id", R"({"test_id":"b","testId":"a"})"), "\"a\"");
    EXPECT_EQ(call("echo_test_id", R"({"test_id":"b"})"),
              "error: command echo_test_id: invalid argument testId: missing");
    EXPECT_EQ(call("echo_test_id", R"({"testId":5})"),
              "error: command echo_test_id: invalid argument testId: expected a string, found 5");
}

TEST_F(Dispatcher, AQuickCommandAnswersWhileASlowOneRuns) {
    // A flag rather than a timer to cancel: the release may come before the command has
    // even started waiting, and must not be missed then.
    auto released = std::make_shared<std::atomic<bool>>(false);
    table.push_back({"slow_test", [released](std::shared_ptr<AppState>, const CommandArgs&)
                                      -> boost::asio::awaitable<CommandResult> {
                         boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
                         while (!released->load()) {
                             tick.expires_after(5ms);
                             co_await tick.async_wait(boost::asio::use_awaitable);
                         }
                         co_return Json("slow done");
                     }});
    std::promise<std::string> slow_answer;
    auto slow = slow_answer.get_future();
    ASSERT_TRUE(invoke_handler(table, state, runtime, "slow_test", "{}",
                               [&](Result<std::string> r) { slow_answer.set_value(r ? r.value() : r.error()); }));
    EXPECT_EQ(call("app_version"), "\"0.1.0\"");
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    released->store(true);
    EXPECT_EQ(slow.get(), "\"slow done\"");
}

TEST_F(Dispatcher, ACommandThatThrowsStillAnswers) {
    table.push_back({"throws_test", [](std::shared_ptr<AppState>, const CommandArgs&)
                                        -> boost::asio::awaitable<CommandResult> {
                         Json j = 5;
                         co_return Json(j.at("missing"));
                     }});
    EXPECT_EQ(call("throws_test").rfind("error: command throws_test failed: ", 0), 0u);
}

}  // namespace
