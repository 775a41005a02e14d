// The criteria commands through the command table.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/startup.hpp"
#include "core/json_reader.hpp"
#include "criteria/criteria_fixture.hpp"

namespace criteriatest {
namespace {

class CriteriaStore : public CriteriaTest {};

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
}  // namespace criteriatest
