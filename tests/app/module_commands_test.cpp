// The modules' page commands through the command table: the configuration's (with the
// start-up's reading of the file), the rig's and the criteria tests'.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/core_commands.hpp"
#include "app/startup.hpp"
#include "core/json_reader.hpp"
#include "core/runtime.hpp"
#include "criteria/criteria_fixture.hpp"
#include "rig/rig_fixture.hpp"
#include "support/command_calls.hpp"
#include "support/config_files.hpp"

namespace fs = std::filesystem;

namespace {

// ---- configuration ------------------------------------------------------------------

using testsupport::fake_env;
using testsupport::TempDir;

class ConfigFile : public ::testing::Test {
protected:
    TempDir t;
    PathEnvironment env = fake_env({{"RIRAZODUZ_DATA_DIR", t.path.string()}}, std::nullopt);
    fs::path file = t.path / "config.json";
};

TEST_F(ConfigFile, AFailedSaveGivesTheSystemTextAndConfigSetKeepsMemory) {
    fs::create_directory(file);  // config.json is a directory: the rename over it fails
    ::setenv("RIRAZODUZ_DATA_DIR", t.path.c_str(), 1);
    Runtime runtime(1);
    Config before;
    before.target_ssid = "before";
    auto state = make_app_state(before, runtime);
    Config after = before;
    after.target_ssid = "after";
    auto r = config_set(state->config, after);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_EQ(state->config.copy(), before);

    // role_set and the token rotation keep their change in memory though the file failed.
    auto role = role_set(state->config, Role::agent);
    EXPECT_FALSE(role.ok());
    EXPECT_EQ(role_get(state->config), "agent");
    auto token = pair_token_rotate(state->config);
    EXPECT_FALSE(token.ok());
    EXPECT_EQ(state->config.copy().agent_pair_token.size(), 12u);
    ::unsetenv("RIRAZODUZ_DATA_DIR");
}

TEST_F(ConfigFile, TwoStartsDrawTwoTokensAndWriteNothing) {
    ::setenv("RIRAZODUZ_DATA_DIR", t.path.c_str(), 1);
    Runtime runtime(1);
    auto first = app_setup(runtime)->config.copy();
    auto second = app_setup(runtime)->config.copy();
    ::unsetenv("RIRAZODUZ_DATA_DIR");
    EXPECT_EQ(first.role, Role::unset);
    EXPECT_EQ(first.agent_listen_addr, "0.0.0.0");
    EXPECT_EQ(first.agent_listen_port, 7745);
    EXPECT_EQ(first.agent_pair_token.size(), 12u);
    EXPECT_EQ(first.agent_pair_token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.agent_pair_token, second.agent_pair_token);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(t.path));
}

TEST_F(ConfigFile, ConfigSetStoresTheRecordAsDecoded) {
    ::setenv("RIRAZODUZ_DATA_DIR", t.path.c_str(), 1);
    Runtime runtime(1);
    auto state = app_setup(runtime);
    auto cfg = read_config(Json::parse(R"({"role":"console","agent_listen_port":0,"bogus":1})"));
    ASSERT_TRUE(cfg.ok());
    ASSERT_TRUE(config_set(state->config, cfg.value()).ok());
    ::unsetenv("RIRAZODUZ_DATA_DIR");
    auto now = state->config.copy();
    // No start-up defaults here: the port stays 0 and the token empty until the next start.
    EXPECT_EQ(now.agent_listen_port, 0);
    EXPECT_EQ(now.agent_pair_token, "");
    EXPECT_EQ(now.agent_listen_addr, "0.0.0.0");
    EXPECT_EQ(load_config(env), now);
}

// ---- rig ----------------------------------------------------------------------------
class Stations : public rigtest::RigTest {
protected:
    void SetUp() override {
        RigTest::SetUp();
        if (HasFatalFailure()) return;
        state = make_app_state(config_missing_values(), runtime);
        table = build_command_table();
    }

    // A command through the dispatcher: its JSON text, or "error: " and its text.
    std::string call(const std::string& name, const std::string& args = "{}") {
        return testsupport::call_command(table, state, runtime, name, args);
    }

    std::shared_ptr<AppState> state;
    CommandTable table;
};

TEST_F(Stations, CommandArgumentErrorsChangeNothing) {
    fake("id", "echo 1000");
    struct Case {
        const char* command;
        const char* args;
        std::string answer;
    };
    const Case cases[] = {
        {"stations_create_batch", R"({"req":{"radio_iface":"wlan0","count":5000,"ssid":"lab"}})",
         "error: command stations_create_batch: invalid argument req: key \"count\": 5000 is above the limit of 1024"},
        {"stations_create_batch", R"({"req":{"radio_iface":"wlan0","ssid":"lab"}})",
         "error: command stations_create_batch: invalid argument req: missing key \"count\""},
        {"stations_create_batch", R"({})", "error: command stations_create_batch: invalid argument req: missing"},
        {"traffic_start", R"({"cfg":{"proto":"tcp","target_host":"127.0.0.1"}})",
         "error: command traffic_start: invalid argument cfg: missing key \"target_port\""},
        {"traffic_start", R"({"cfg":{"proto":"tcp","target_host":"127.0.0.1","target_port":70000}})",
         "error: command traffic_start: invalid argument cfg: key \"target_port\": 70000 is out of range for an unsigned 16-bit integer"},
        {"monitor_start", R"({"channel":6})", "error: command monitor_start: invalid argument iface: missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.args;
    auto quic = call("traffic_start", R"({"cfg":{"proto":"quic","target_host":"h","target_port":1}})");
    EXPECT_EQ(quic.rfind("error: command traffic_start: invalid argument cfg: key \"proto\": ", 0), 0u) << quic;
    for (const char* name : {"udp", "tcp", "http", "voip", "video"})
        EXPECT_NE(quic.find(name), std::string::npos) << quic;
    EXPECT_FALSE(fs::exists(fake_dir / "calls.log")) << "nothing ran";
    EXPECT_EQ(call("stations_list"), "[]");
    EXPECT_EQ(call("traffic_status"),
              R"({"running":false,"started_at":null,"proto":null,"aggregate_mbps":0.0,"per_client_mbps":[],"error":null})");
}

TEST_F(Stations, StationAndStateCommands) {
    fake("id", "echo 1000");
    auto made = parse_json_strict(call("stations_create_batch", R"({"req":["wlan0",3,"lab",null,null]})"));
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ(made.value()[2]["mac"], "02:00:00:00:02:01");
    EXPECT_EQ(parse_json_strict(call("stations_list")).value(), made.value());

    EXPECT_EQ(call("traffic_start", R"({"cfg":{"proto":{"tcp":null},"target_host":"127.0.0.1","target_port":5201}})"),
              "null");
    auto status = parse_json_strict(call("traffic_status")).value();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["proto"], "tcp");
    EXPECT_TRUE(status["started_at"].is_number_integer());
    EXPECT_EQ(call("traffic_stop"), "null");
    auto stopped = parse_json_strict(call("traffic_status")).value();
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["started_at"], status["started_at"]);
    EXPECT_EQ(stopped["proto"], "tcp");

    auto snap = parse_json_strict(call("measure_snapshot")).value();
    ASSERT_EQ(snap["per_station"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(snap["per_station"][i]["station_id"], made.value()[i]["id"]);
        EXPECT_EQ(json_text(snap["per_station"][i]),
                  R"({"station_id":)" + json_text(made.value()[i]["id"]) +
                      R"(,"mbps":0.0,"rssi_dbm":null,"mcs":null,"link_mbps":null,"loss_pct":0.0})");
    }

    EXPECT_EQ(call("monitor_start", R"({"iface":"wlan0"})"), "null");
    EXPECT_EQ(state->monitor->value.iface, "wlan0");
    EXPECT_FALSE(state->monitor->value.channel);
    EXPECT_TRUE(state->monitor->value.running);
    EXPECT_EQ(call("monitor_stop"), "null");
    EXPECT_FALSE(state->monitor->value.running);

    EXPECT_EQ(call("stations_destroy_all"), "3");
    EXPECT_EQ(call("stations_list"), "[]");
}

// ---- criteria -----------------------------------------------------------------------
class CriteriaStore : public criteriatest::CriteriaTest {};

TEST_F(CriteriaStore, Commands) {
    use_fakes({});
    auto state = make_app_state(config(), runtime);
    CommandTable table = build_command_table();
    const auto call = [&](const std::string& name, const std::string& args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto done = answer->get_future();
        EXPECT_TRUE(invoke_handler(table, state, runtime, name, args, [answer](Result<std::string> r) {
            answer->set_value(r ? r.value() : "error: " + r.error());
        }));
        return done.get();
    };
    EXPECT_EQ(call("criteria_results", "{}"), "[]");
    EXPECT_EQ(call("criteria_run_one", "{}").rfind("error: ", 0), 0u);
    EXPECT_NE(call("criteria_run_one", "{\"testId\": 7}").find("testId"), std::string::npos);
    auto one = parse_json_strict(call("criteria_run_one", "{\"testId\": \"app_video_cbr\", \"test_id\": \"x\"}"));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ((*one)["test_id"], "app_video_cbr");
    EXPECT_EQ((*one)["status"], "skip");
    EXPECT_EQ((*one)["message"], "CBR video generator not implemented (Phase 3).");
    auto listed = parse_json_strict(call("criteria_results", "{}"));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], *one);
}

}  // namespace
