// The configuration commands and the start-up's reading of the file.
#include "app/core_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "core/json_reader.hpp"
#include "core/runtime.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "rirazoduz-test-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

PathEnvironment fake_env(std::map<std::string, std::string> vars, std::optional<std::string> passwd_home) {
    return PathEnvironment{[vars](const char* name) -> std::optional<std::string> {
                               auto it = vars.find(name);
                               if (it == vars.end()) return std::nullopt;
                               return it->second;
                           },
                           [passwd_home] { return passwd_home; }};
}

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

}  // namespace
