// The probe commands as the page calls them, and end to end: a Console linked to the real
// Agent server of this program, or to the stand-in Agent with a chosen load answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/role_tasks.hpp"
#include "app/probe_context.hpp"
#include "app/startup.hpp"
#include "app/app_state.hpp"
#include "core/runtime.hpp"
#include "probe/test_echo.hpp"
#include "support/command_calls.hpp"
#include "support/test_support.hpp"

namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;

template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> work) {
    auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    return *asio::co_spawn(runtime.executor(), wrapped(std::move(work)), asio::use_future).get();
}

std::uint16_t free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

Config console_config(std::string addr, std::uint16_t port, std::string token) {
    Config cfg = config_missing_values();
    cfg.role = Role::console;
    cfg.console_agent_addr = std::move(addr);
    cfg.console_agent_port = port;
    cfg.console_pair_token = std::move(token);
    return cfg;
}

class ProbeCommands : public ::testing::Test {
protected:
    Runtime runtime{3};
    CommandTable table = build_command_table();

    Json call(const std::shared_ptr<AppState>& state, const std::string& name, const std::string& args) {
        const std::string answer = testsupport::call_command(table, state, runtime, name, args);
        if (answer.starts_with("error: ")) return answer;
        return Json::parse(answer);
    }
};

TEST_F(ProbeCommands, RegisteredAfterTheCriteriaCommandsInOrder) {
    std::vector<std::string> names;
    for (const Command& c : table) names.push_back(c.name);
    auto at = std::find(names.begin(), names.end(), "criteria_results");
    ASSERT_NE(at, names.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 5),
              (std::vector<std::string>{"probe_basic_latency", "wifi8_rel_p95_latency_run",
                                        "wifi8_rel_stress_endurance_run", "wifi8_rel_p999_latency_run"}));
}

TEST_F(ProbeCommands, NotConfiguredIsAStoredResult) {
    auto state = make_app_state(config_missing_values(), runtime);
    const char* commands[][2] = {{"probe_basic_latency", "basic_probe_latency"},
                                 {"wifi8_rel_p95_latency_run", "wifi8_rel_p95_latency"},
                                 {"wifi8_rel_stress_endurance_run", "wifi8_rel_stress_endurance"},
                                 {"wifi8_rel_p999_latency_run", "wifi8_rel_p999_latency"}};
    for (const auto& [command, test_id] : commands) {
        for (const char* args : {"{}", "{\"params\": null}", "{\"params\": {\"rate_pps\": 7}}"}) {
            const Json r = call(state, command, args);
            ASSERT_TRUE(r.is_object()) << r;
            std::vector<std::string> keys;
            for (const auto& [k, v] : r.items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"test_id", "status", "message", "metrics", "evidence",
                                                      "duration_ms", "ran_at"}));
            EXPECT_EQ(r["test_id"], test_id);
            EXPECT_EQ(r["status"], "not_configured");
            EXPECT_EQ(r["message"],
                      "Console is not paired with an Agent yet \u2014 set console_agent_addr and port in the "
                      "Connection view.");
            EXPECT_EQ(r["metrics"], Json::object());
            EXPECT_TRUE(r["evidence"].is_null());
        }
    }
    EXPECT_EQ(state->criteria_results->value.size(), 4u);
}

TEST_F(ProbeCommands, MalformedParamsFailTheCommand) {
    auto state = make_app_state(config_missing_values(), runtime);
    const std::pair<const char*, const char*> cases[] = {
        {"{\"params\": {\"rate_pps\": 100001}}",
         "error: command probe_basic_latency: invalid argument params: key \"rate_pps\": 100001 is above the limit "
         "of 100000"},
        {"{\"params\": {\"duration_ms\": 86400001}}",
         "error: command probe_basic_latency: invalid argument params: key \"duration_ms\": 86400001 is above the "
         "limit of 86400000"},
        {"{\"params\": \"fast\"}",
         "error: command probe_basic_latency: invalid argument params: expected an object or an array, found a "
         "string \"fast\""},
        {"{\"params\": {\"rate_pps\": 1.5}}",
         "error: command probe_basic_latency: invalid argument params: key \"rate_pps\": expected an unsigned 32-bit "
         "integer, found 1.5"},
    };
    for (const auto& [args, want] : cases)
        EXPECT_EQ(testsupport::call_command(table, state, runtime, "probe_basic_latency", args), want) << args;
    EXPECT_TRUE(state->criteria_results->value.empty());
}

// Two probes at once would disturb each other's figures: while one runs, every probe command
// fails; once it is done, they run again.
TEST_F(ProbeCommands, OneLatencyProbeAtATime) {
    probe_test::TestEcho echo;
    auto console = make_app_state(console_config("127.0.0.1", static_cast<std::uint16_t>(echo.port() - 1), "t"), runtime);
    auto first = std::make_shared<std::promise<std::string>>();
    auto first_answer = first->get_future();
    ASSERT_TRUE(invoke_handler(table, console, runtime, "probe_basic_latency", "{\"params\": {\"duration_ms\": 5000}}",
                               [first](Result<std::string> r) { first->set_value(r ? r.value() : "error: " + r.error()); }));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (echo.answered() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(echo.answered(), 0u) << "the first probe never sent";

    for (const char* command : {"probe_basic_latency", "wifi8_rel_p95_latency_run", "wifi8_rel_stress_endurance_run",
                                "wifi8_rel_p999_latency_run"})
        EXPECT_EQ(testsupport::call_command(table, console, runtime, command, "{\"params\": {\"duration_ms\": 100}}"),
                  "error: another latency probe is running")
            << command;
    ASSERT_EQ(first_answer.wait_for(60s), std::future_status::ready);
    const Json r = Json::parse(first_answer.get());
    EXPECT_EQ(r["test_id"], "basic_probe_latency");
    EXPECT_GT(r["metrics"]["received"].get<double>(), 0);
    // The refused ones stored nothing.
    EXPECT_EQ(console->criteria_results->value.size(), 1u);

    const Json again = call(console, "wifi8_rel_p95_latency_run", "{\"params\": {\"duration_ms\": 100}}");
    ASSERT_TRUE(again.is_object()) << again;
    EXPECT_EQ(again["test_id"], "wifi8_rel_p95_latency");
}

// The real Agent server of this program: its echo port answers the probe and its
// criteria_run_one runs the load test (not configured on an Agent without a LAN receiver).
TEST_F(ProbeCommands, EndToEndThroughTheAgentEchoPort) {
    const std::uint16_t port = free_tcp_port();
    Config agent_cfg = config_missing_values();
    agent_cfg.role = Role::agent;
    agent_cfg.agent_listen_addr = "127.0.0.1";
    agent_cfg.agent_listen_port = port;
    agent_cfg.agent_pair_token = "0123456789ab";
    auto agent = make_app_state(agent_cfg, runtime);
    run_on(runtime, [](std::shared_ptr<AppState> a) -> asio::awaitable<bool> {
        co_await run_agent_server(agent_context(*a));
        co_return true;
    }(agent));
    ASSERT_TRUE(agent->agent_status->value.udp_echo_port);

    // Paired by name: the probe goes where the link went.
    auto console = make_app_state(console_config("localhost", port, "0123456789ab"), runtime);
    auto linked = run_on(runtime, console_connect(console_context(*console)));
    ASSERT_TRUE(linked.ok()) << linked.error();

    const Json r = call(console, "wifi8_rel_p95_latency_run", "{\"params\": {\"duration_ms\": 1000}}");
    ASSERT_TRUE(r.is_object()) << r;
    const std::string message = r["message"];
    EXPECT_TRUE(message.starts_with("localhost:" + std::to_string(port + 1) +
                                    " \u00b7 UHR under load (p95 target \u2264 5 ms) \u00b7 load[not_configured] "
                                    "\u00b7 "))
        << message;
    EXPECT_EQ(r["metrics"]["load_status_code"], 3);
    EXPECT_GT(r["metrics"]["received"].get<double>(), 0);
    EXPECT_EQ(r["metrics"]["received"], r["metrics"]["count"]);
    // Stored on the Console, not on the Agent.
    EXPECT_EQ(console->criteria_results->value.count("wifi8_rel_p95_latency"), 1u);
    EXPECT_EQ(agent->criteria_results->value.count("wifi8_rel_p95_latency"), 0u);
}

TEST_F(ProbeCommands, WithoutALinkTheLoadFailsInItsFirstCycle) {
    auto console = make_app_state(console_config("127.0.0.1", free_tcp_port(), "t"), runtime);
    const Json r = call(console, "wifi8_rel_p95_latency_run", "{\"params\": {\"duration_ms\": 200}}");
    const std::string message = r["message"];
    EXPECT_NE(message.find(" \u00b7 load[error: cycle 1: console not connected \u2014 pair to an agen] \u00b7 "),
              std::string::npos)
        << message;
    EXPECT_EQ(r["status"], "fail");  // nothing answers on the echo port
}

// The stand-in Agent, run by tests/probe/standin_load.py with one load answer.
class StandinLoad {
public:
    explicit StandinLoad(const char* kind) {
        const std::string command = std::string("exec /usr/bin/python3 ") + RIRAZODUZ_TESTS_DIR +
                                    "/probe/standin_load.py " + kind + " " + token;
        pipe_ = ::popen(command.c_str(), "r");
        if (!pipe_ || std::fscanf(pipe_, "%hu %d", &port_, &pid_) != 2) port_ = 0;
    }
    ~StandinLoad() { methods(); }
    std::uint16_t port() const { return port_; }
    // Stops it; the methods it was asked, as the JSON text it printed.
    std::string methods() {
        if (!pipe_) return done_;
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        char line[4096] = {};
        while (std::fgets(line, sizeof line, pipe_))
            if (line[0] == '[') done_ = line;
        ::pclose(std::exchange(pipe_, nullptr));
        while (!done_.empty() && (done_.back() == '\n')) done_.pop_back();
        return done_;
    }
    static constexpr const char* token = "standin-0k";

private:
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
    int pid_ = 0;
    std::string done_;
};

TEST_F(ProbeCommands, LoadLabelsFromTheStandinAgent) {
    struct Case {
        const char* kind;
        ProbeSpec spec;
        LoadWaits waits;
        const char* label;
        double code;
        const char* methods;
    };
    const ProbeParams short_run{std::nullopt, 300};
    const Case cases[] = {
        {"pass", p95_latency_spec(short_run), {}, "load[pass]", 1, "[\"criteria_run_one\"]"},
        {"fail", p95_latency_spec(short_run), {}, "load[fail]", 4, "[\"criteria_run_one\"]"},
        {"error", p95_latency_spec(short_run), {}, "load[error: cycle 1: iperf3: the load would not start]", 5,
         "[\"criteria_run_one\"]"},
        // only the load that never answers has its wait shortened
        {"nothing", p95_latency_spec(short_run), {500ms, 500ms}, "load[timeout]", 5, "[\"criteria_run_one\"]"},
        {"skip", p999_latency_spec({std::nullopt, 8000}), {}, "load[skip]", 3, "[\"criteria_run_one\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        StandinLoad standin(c.kind);
        ASSERT_NE(standin.port(), 0);
        auto console = make_app_state(console_config("127.0.0.1", standin.port(), StandinLoad::token), runtime);
        auto linked = run_on(runtime, console_connect(console_context(*console)));
        ASSERT_TRUE(linked.ok()) << linked.error();
        const CriteriaResult r = run_on(runtime, run_latency_probe(probe_context(console, c.waits), c.spec));
        EXPECT_NE(r.message.find(std::string(" \u00b7 ") + c.label + " \u00b7 "), std::string::npos) << r.message;
        EXPECT_EQ(r.metrics.at("load_status_code"), c.code);
        EXPECT_EQ(standin.methods(), c.methods);
    }
}

}  // namespace
