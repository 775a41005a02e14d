#include "core/config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/json_reader.hpp"
#include "support/config_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::fake_env;
using testsupport::TempDir;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

TEST(ConfigPath, ChoosesTheDirectoryByTheEnvironment) {
    TempDir t;
    const std::string d = t.path.string();
    // The rows show the data directory and XDG_CONFIG_HOME each winning over HOME, HOME winning
    // over the passwd home, and TMPDIR used when no home is known. An empty value counts as
    // absent, and so does a relative XDG path: "relative/xdg" with HOME d/home ends in
    // d/home/.config/rirazoduz. The data directory is used as it stands, without a rirazoduz part
    // added.
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> passwd;
        std::string dir;
    } cases[] = {
        {{{"RIRAZODUZ_DATA_DIR", d + "/data"}, {"HOME", d + "/home"}}, d + "/pw", d + "/data"},
        {{{"RIRAZODUZ_DATA_DIR", ""}, {"HOME", d + "/home"}}, d + "/pw", d + "/home/.config/rirazoduz"},
        {{{"XDG_CONFIG_HOME", d + "/xdg"}, {"HOME", d + "/home"}}, d + "/pw", d + "/xdg/rirazoduz"},
        {{{"XDG_CONFIG_HOME", "relative/xdg"}, {"HOME", d + "/home"}}, d + "/pw", d + "/home/.config/rirazoduz"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", ""}}, d + "/pw", d + "/pw/.config/rirazoduz"},
        {{{"TMPDIR", d + "/tmp"}}, std::nullopt, d + "/tmp/rirazoduz"},
        {{{"TMPDIR", d + "/tmp"}}, std::string(""), d + "/tmp/rirazoduz"},
    };
    for (const auto& c : cases) {
        auto loc = config_path(fake_env(c.vars, c.passwd));
        EXPECT_EQ(loc.dir, c.dir);
        EXPECT_EQ(loc.file, c.dir + "/config.json");
        // config_path creates the directory itself, parents included: d/home and its .config did
        // not exist before the call.
        EXPECT_TRUE(fs::is_directory(c.dir)) << c.dir;
        EXPECT_FALSE(loc.refused) << c.dir;
    }
}

TEST(ConfigPath, TheSharedTemporaryFallbackMustBePrivate) {
    TempDir t;
    const auto env = fake_env({{"TMPDIR", t.path.string()}}, std::nullopt);
    const fs::path dir = t.path / "rirazoduz";

    // Made fresh: private to us, and used.
    auto fresh = config_path(env);
    EXPECT_FALSE(fresh.refused);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(save_config(Config{}, env).ok());

    // Writable by others: refused; the load gives defaults and a save fails.
    Config agent;
    agent.role = Role::agent;
    // The file now says agent, so the unset role read below shows that the file was ignored, not
    // that it was missing.
    ASSERT_TRUE(save_config(agent, env).ok());
    ::chmod(dir.c_str(), 0777);
    EXPECT_EQ(load_config(env).role, Role::unset);
    auto saved = save_config(agent, env);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Permission denied");

    // Owned by someone else. A user namespace that maps only our own user cannot give a
    // directory away; that one case is then left unchecked.
    ::chmod(dir.c_str(), 0700);
    if (::chown(dir.c_str(), 4242, 4242) == 0) {
        EXPECT_TRUE(config_path(env).refused);
        ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
    } else {
        std::cout << "owner check skipped: chown to another user: " << std::strerror(errno) << '\n';
    }
    // The refusal did not touch the file: with mode 0700 back, the record saved before the chmod
    // reads again.
    EXPECT_EQ(load_config(env).role, Role::agent);

    // A link planted in its place is not followed.
    fs::remove_all(dir);
    fs::create_directory(t.path / "elsewhere");
    fs::create_directory_symlink(t.path / "elsewhere", dir);
    EXPECT_TRUE(config_path(env).refused);
    EXPECT_FALSE(save_config(agent, env).ok());
    EXPECT_FALSE(fs::exists(t.path / "elsewhere" / "config.json"));
}

class ConfigFile : public ::testing::Test {
protected:
    // Declared first because env and file are initialised from its path, and members are
    // initialised in declaration order. It is also destroyed last.
    TempDir t;
    PathEnvironment env = fake_env({{"RIRAZODUZ_DATA_DIR", t.path.string()}}, std::nullopt);
    fs::path file = t.path / "config.json";
};

TEST_F(ConfigFile, SavedBytesArePrivateIndentedAndEndWithoutALineBreak) {
    Config c;
    c.role = Role::console;
    c.agent_listen_port = 7745;
    c.console_agent_addr = "10.0.0.5";
    c.target_ssid = "Café \"lab\"";
    c.target_channel = 36;
    c.setup_mode = SetupMode::wired_rf;
    c.primary_radio = "wlan0";
    ASSERT_TRUE(save_config(c, env).ok());
    // Unset optionals are written as null, and the UTF-8 é is kept as it is rather than escaped.
    // The comparison is byte for byte, so a field added to the record changes this text.
    const std::string expected = R"({
  "role": "console",
  "agent_listen_addr": "",
  "agent_listen_port": 7745,
  "agent_pair_token": "",
  "console_agent_addr": "10.0.0.5",
  "console_agent_port": 0,
  "console_pair_token": "",
  "target_ssid": "Café \"lab\"",
  "target_psk": "",
  "target_band": "",
  "target_channel": 36,
  "target_bandwidth_mhz": null,
  "setup_mode": "wired_rf",
  "primary_radio": "wlan0",
  "monitor_radio": null,
  "client_count": 0,
  "traffic_profile": "",
  "theme": null
})";
    EXPECT_EQ(read_file(file), expected);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_config(env), c);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator{}), 1);
}

// The names other than config.json in the directory.
std::vector<std::string> other_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "config.json") names.push_back(entry.path().filename().string());
    return names;
}

Config secret_record(const std::string& tag) {
    Config c;
    c.role = Role::agent;
    c.agent_pair_token = "a1b2c3d4e5f6";
    c.console_pair_token = "f6e5d4c3b2a1";
    // The tag goes into one field, so records with different tags are otherwise equal, and a
    // comparison still tells them apart.
    c.target_psk = "passphrase " + tag;
    c.traffic_profile = std::string(100000, 'p');  // a write that takes a while
    return c;
}

// A save killed while it writes: here the kernel's file size limit stops the process at a
// known point, after part of the record is written.
TEST_F(ConfigFile, ASaveKilledMidWriteLeavesNoCopyBehind) {
    const Config before = secret_record("before");
    ASSERT_TRUE(save_config(before, env).ok());
    // The child must end by _exit or by a signal. If it returned from this body, it would carry on
    // running the test program as a second copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The record is over 100000 bytes, so its write passes 4096 and the kernel sends SIGXFSZ.
        // The handler turns that into SIGKILL, which no cleanup code can catch.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
        (void)save_config(secret_record("after"), env);
        ::_exit(0);  // not reached: the write past the limit ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Even before the next start cleans up, nothing but config.json is there, and it
    // still holds the whole previous record.
    EXPECT_EQ(other_files(t.path), std::vector<std::string>{});
    // The bytes are parsed directly, since load_config answers an unreadable file with defaults,
    // which would blur what the save left.
    EXPECT_EQ(read_record_text<Config>(read_file(file)).value(), before);
}

TEST_F(ConfigFile, SavesKilledAtRandomMomentsLeaveAWholeRecordAndNoStrayCopy) {
    const Config a = secret_record("a"), b = secret_record("b");
    ASSERT_TRUE(save_config(a, env).ok());
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int strays_seen = 0;
    for (int kill = 0; kill < 150; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // This loop has no exit, so the child never gets back into the test code and the kill
            // is what ends it.
            for (bool flip = false;; flip = !flip) (void)save_config(flip ? a : b, env);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping comes first: until waitpid returns, the child may still be changing the
        // directory.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const auto whole = [&](const fs::path& p) {
            auto r = read_record_text<Config>(read_file(p));
            // A record that parses is not enough. It must also equal one of the two, which rules
            // out a mix of old and new.
            return r.ok() && (r.value() == a || r.value() == b);
        };
        ASSERT_TRUE(whole(file)) << "after kill " << kill;
        // A file is named only once it is whole: a kill between naming and renaming can
        // leave that name behind, never a partial copy.
        for (const auto& name : other_files(t.path)) {
            // The count is just printed. Whether a kill hits that gap depends on timing, so zero
            // strays is a valid outcome.
            ++strays_seen;
            EXPECT_TRUE(std::regex_match(name, std::regex(R"(config\.json\.[A-Za-z0-9]{6})"))) << name;
            EXPECT_TRUE(whole(t.path / name)) << name;
        }
        // The next start removes it.
        const Config loaded = load_config(env);
        EXPECT_TRUE(loaded == a || loaded == b);
        ASSERT_EQ(other_files(t.path), std::vector<std::string>{}) << "after kill " << kill;
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::cout << strays_seen << " of 150 kills fell between naming and renaming\n";
}

TEST_F(ConfigFile, TheStartRemovesOnlyTheTemporariesOfSaves) {
    ASSERT_TRUE(save_config(secret_record("now"), env).ok());
    for (const char* name : {"config.json.Ab3xZ9", "config.json.000000"})
        write_file(t.path / name, config_file_text(secret_record("old")));
    // Near misses: bak has three characters, Ab3xZ9x has seven, Ab-xZ9 holds a hyphen, and the
    // last has another base name. A temporary needs config.json, a dot and exactly six letters or
    // digits.
    const std::vector<std::string> kept = {"config.json.bak", "config.json.Ab3xZ9x", "config.json.Ab-xZ9",
                                           "notes.json.Ab3xZ9"};
    for (const auto& name : kept) write_file(t.path / name, "x");
    EXPECT_EQ(load_config(env), secret_record("now"));
    auto left = other_files(t.path);
    std::sort(left.begin(), left.end());
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(ConfigFile, WhatTheLoadMakesOfTheFile) {
    // Two baselines are in play: a file that reads well but lacks keys gets config_missing_values,
    // while one that is absent or refused gives a plain Config{}. So {} and "not json" have
    // different results.
    Config missing = config_missing_values();
    Config agent_only = missing;
    agent_only.role = Role::agent;
    Config console_only = missing;
    console_only.role = Role::console;
    Config three = missing;
    three.role = Role::agent;
    three.agent_listen_addr = "127.0.0.1";
    three.agent_listen_port = 9000;
    const Config defaults{};
    struct Case {
        std::string text;
        Config expected;
    } cases[] = {
        {"{}", missing},
        {R"({"role":"agent","future_key":[1,{"a":null}]})", agent_only},
        {R"({"role":{"console":null}})", console_only},
        {R"({"role":"Agent"})", defaults},
        {R"({"role":"agent"}x)", defaults},
        {R"({"role":"agent"} )", agent_only},
        {R"({"agent_listen_port":70000})", defaults},
        {R"({"agent_listen_port":-1})", defaults},
        {R"({"agent_listen_port":7745.5})", defaults},
        {R"({"agent_listen_port":null})", defaults},
        {R"({"role":"agent","role":"console"})", defaults},
        {R"(["agent","127.0.0.1",9000])", three},
        {R"(["agent","",0,"","",0,"","","","",null,null,"over_the_air",null,null,0,"",null,"extra"])", defaults},
        {"{\"target_ssid\":\"\xff\"}", defaults},
        {"not json", defaults},
        {R"({"role":"agent")", defaults},  // cut short by an interrupted write
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(load_config(env), c.expected) << c.text;
    }
    fs::remove(file);
    EXPECT_EQ(load_config(env), defaults);
}

}  // namespace
