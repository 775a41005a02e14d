// The engine's page commands (test runs, reports, the baseline's) through the command table.
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/startup.hpp"
#include "core/json_reader.hpp"
#include "engine/engine_support.hpp"
#include "engine/reports.hpp"
#include "engine/test_runs.hpp"
#include "support/command_calls.hpp"

namespace {

using namespace engine_test;

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("rirazoduz-engine-cmds");
        ::setenv("RIRAZODUZ_DATA_DIR", dir.c_str(), 1);
        state = make_app_state(loopback_config(), runtime);
        table = build_command_table();
    }
    void TearDown() override {
        ::unsetenv("RIRAZODUZ_DATA_DIR");
        fs::remove_all(dir);
    }

    // The answer's JSON text, or "error: " and the text.
    std::string call(const std::string& name, const std::string& args = "{}") {
        return testsupport::call_command(table, state, runtime, name, args);
    }
    Json call_json(const std::string& name, const std::string& args = "{}") {
        auto parsed = parse_json_strict(call(name, args));
        return parsed ? parsed.value() : Json("unparsable");
    }

    void place_report(Report report) {
        await_on(runtime, [](AppState& s, Report r) -> boost::asio::awaitable<int> {
            auto guard = co_await s.reports->lock.write();
            s.reports->value.push_back(std::move(r));
            co_return 0;
        }(*state, std::move(report)));
    }

    fs::path dir;
    Runtime runtime{2};
    std::shared_ptr<AppState> state;
    CommandTable table;
};

TEST_F(EngineCommands, RowsInTableOrder) {
    std::vector<std::string> names;
    for (const auto& c : table) names.push_back(c.name);
    const std::vector<std::string> rows = {"tests_list_builtin", "tests_run",        "tests_cancel",    "tests_active",
                                           "reports_list",       "reports_get",      "reports_export",  "baseline_run_one",
                                           "baseline_run_all",   "baseline_results"};
    auto at = std::find(names.begin(), names.end(), rows.front());
    ASSERT_NE(at, names.end());
    ASSERT_GE(names.end() - at, static_cast<long>(rows.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + rows.size()), rows);
    if (at - names.begin() >= 1) { EXPECT_EQ(*(at - 1), "monitor_stop"); }
}

TEST_F(EngineCommands, CatalogueCommand) {
    Json list = call_json("tests_list_builtin");
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 111u);
    EXPECT_EQ(list[0].size(), 17u);
    EXPECT_EQ(list[0].begin().key(), "id");
    EXPECT_EQ(call("tests_list_builtin"), call("tests_list_builtin", R"({"x":1})"));
}

TEST_F(EngineCommands, OneRunAtATimeUntilCancelled) {
    EXPECT_EQ(call("tests_active"), "null");
    EXPECT_EQ(call("tests_cancel"), "null");
    EXPECT_EQ(call("tests_active"), "null");

    Json run = call_json("tests_run", R"({"testId":"not_in_catalogue","test_id":"ignored"})");
    ASSERT_TRUE(run.is_object()) << run;
    EXPECT_EQ(run["test_id"], "not_in_catalogue");
    EXPECT_EQ(run["status"], "running");
    EXPECT_TRUE(run["finished_at"].is_null());
    EXPECT_EQ(run["notes"], "Phase 1 stub — no real execution yet");
    EXPECT_EQ(run["run_id"].get<std::string>().size(), 36u);
    std::vector<std::string> keys;
    for (auto it = run.begin(); it != run.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "test_id", "started_at", "finished_at", "status", "notes"}));

    for (const char* id : {"max_throughput", "", "not_in_catalogue"})
        EXPECT_EQ(call("tests_run", std::string(R"({"testId":")") + id + "\"}"),
                  "error: another test is already running");
    EXPECT_EQ(call_json("tests_active"), run);

    EXPECT_EQ(call("tests_cancel"), "null");
    Json cancelled = call_json("tests_active");
    EXPECT_EQ(cancelled["status"], "cancelled");
    EXPECT_EQ(cancelled["run_id"], run["run_id"]);
    EXPECT_TRUE(cancelled["finished_at"].is_number_integer());
    EXPECT_EQ(call("tests_cancel"), "null");
    EXPECT_EQ(call_json("tests_active")["status"], "cancelled");

    Json next = call_json("tests_run", R"({"testId":""})");
    EXPECT_EQ(next["test_id"], "");
    EXPECT_EQ(next["status"], "running");
    EXPECT_NE(next["run_id"], run["run_id"]);
    EXPECT_EQ(call("tests_run", R"({"test_id":"x"})"), "error: command tests_run: invalid argument testId: missing");
}

TEST_F(EngineCommands, ConcurrentStartsLetOnlyOneWin) {
    std::vector<std::future<std::optional<Result<TestRun>>>> starts;
    for (int i = 0; i < 16; ++i) starts.push_back(spawn_future(runtime, start_test_run(state->active_run, "t" + std::to_string(i))));
    int won = 0;
    for (auto& f : starts) won += f.get()->ok() ? 1 : 0;
    EXPECT_EQ(won, 1);
}

TEST_F(EngineCommands, TestRunForConsolesHasSortedKeys) {
    TestRun run{"r", "t", 5, std::nullopt, TestRunStatus::cancelled, "n"};
    EXPECT_EQ(json_text(with_sorted_keys(record_to_json(run))),
              R"({"finished_at":null,"notes":"n","run_id":"r","started_at":5,"status":"cancelled","test_id":"t"})");
}

TEST_F(EngineCommands, EmptyReportStore) {
    EXPECT_EQ(call("reports_list"), "[]");
    EXPECT_EQ(call("reports_get", R"({"runId":"r1"})"), "null");
    for (const char* format : {"json", "csv", "xml"})
        EXPECT_EQ(call("reports_export", std::string(R"({"runId":"r1","format":")") + format + "\"}"),
                  "error: report not found");
    EXPECT_EQ(call("reports_export", R"({"runId":"r1"})"), "error: command reports_export: invalid argument format: missing");
    EXPECT_EQ(call("reports_get", R"({"runId":7})"),
              "error: command reports_get: invalid argument runId: expected a string, found 7");
}

TEST_F(EngineCommands, ReportsPlacedInTheStore) {
    place_report({{"r1", "max_throughput", "Max throughput", 1700000000, 120, "pass", "940 Mbps"},
                  Json::parse(R"({"mbps":940.5,"streams":[1,2]})"), "first"});
    place_report({{"r2", "voip_quality", "VoIP quality, G.711", 1700000100, 300, "warn", "MOS \"4.1\"\r\nline two"},
                  Json(nullptr), ""});
    place_report({{"r1", "dup", "Duplicate", 1, 1, "fail", "later"}, Json::object(), ""});

    Json list = call_json("reports_list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(json_text(list[0]),
              R"({"run_id":"r1","test_id":"max_throughput","test_name":"Max throughput","started_at":1700000000,"duration_secs":120,"verdict":"pass","headline":"940 Mbps"})");
    EXPECT_EQ(call_json("reports_get", R"({"runId":"r1"})")["notes"], "first");
    EXPECT_EQ(call("reports_get", R"({"runId":"R1"})"), "null");

    const std::string json_export = call_json("reports_export", R"({"runId":"r1","format":"json"})").get<std::string>();
    EXPECT_EQ(json_export, R"({
  "summary": {
    "run_id": "r1",
    "test_id": "max_throughput",
    "test_name": "Max throughput",
    "started_at": 1700000000,
    "duration_secs": 120,
    "verdict": "pass",
    "headline": "940 Mbps"
  },
  "metrics": {
    "mbps": 940.5,
    "streams": [
      1,
      2
    ]
  },
  "notes": "first"
})");
    const std::pair<const char*, std::string> csv_cases[] = {
        {"r1", "run_id,test,verdict,headline\nr1,Max throughput,pass,940 Mbps\n"},
        // Fields with a comma, a quote or a line break are quoted, quotes doubled.
        {"r2", "run_id,test,verdict,headline\nr2,\"VoIP quality, G.711\",warn,\"MOS \"\"4.1\"\"\r\nline two\"\n"},
    };
    for (const auto& [run_id, text] : csv_cases)
        EXPECT_EQ(call_json("reports_export", std::string(R"({"runId":")") + run_id + R"(","format":"csv"})"), text);
    for (const char* format : {"JSON", "Csv", "", "xml"})
        EXPECT_EQ(call("reports_export", std::string(R"({"runId":"r1","format":")") + format + "\"}"),
                  std::string("error: unsupported format: ") + format);
}

TEST_F(EngineCommands, BaselineCommandArguments) {
    EXPECT_EQ(call("baseline_results"), "[]");
    EXPECT_EQ(call("baseline_run_one", "{}"), "error: command baseline_run_one: invalid argument testId: missing");
    Json r = call_json("baseline_run_one", R"({"testId":"Bl_x"})");
    EXPECT_EQ(r["status"], "fail");
    EXPECT_EQ(r["message"], "unknown baseline id: Bl_x");
    EXPECT_TRUE(r["evidence"].is_null());
    Json stored = call_json("baseline_results");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["test_id"], "Bl_x");
}

}  // namespace
