// The rig's page commands through the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/startup.hpp"
#include "core/json_reader.hpp"
#include "rig/rig_fixture.hpp"
#include "support/command_calls.hpp"

namespace {

using rigtest::RigTest;
namespace fs = std::filesystem;

class Stations : public RigTest {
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

}  // namespace
