#include <gtest/gtest.h>
#include <sys/stat.h>

#include "rig/bring_up.hpp"
#include "rig_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using rigtest::RigTest;
namespace fs = std::filesystem;

TEST(WpaConfig, LinesPerSecurityMode) {
    struct Case {
        StationSpec spec;
        std::string text;
    };
    const std::string head = "ctrl_interface=/tmp/wpa_sta\nupdate_config=1\n\nnetwork={\n";
    // Without a passphrase the network is open, whatever the last field says; with one, that field
    // picks SAE over WPA-PSK. SAE comes with ieee80211w=2, which makes protected management frames
    // mandatory. Quotes and line ends turn into underscores, since a quote would close the string
    // early and a line end could start a new setting; a backslash stays.
    const Case cases[] = {
        {{"lab", "ro_test0", "", "phy0", std::nullopt, true},
         head + "    ssid=\"lab\"\n    key_mgmt=NONE\n    scan_ssid=1\n}\n"},
        {{"la\"b\nx\r", "ro_test0", "", "phy0", std::string("p\"w\\d\n"), false},
         head + "    ssid=\"la_b_x_\"\n    key_mgmt=WPA-PSK\n    psk=\"p_w\\d_\"\n    scan_ssid=1\n}\n"},
        {{"lab", "ro_test0", "", "phy0", std::string("secret"), true},
         head + "    ssid=\"lab\"\n    key_mgmt=SAE\n    ieee80211w=2\n    sae_password=\"secret\"\n    scan_ssid=1\n}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(wpa_config_text(c.spec), c.text);
}

TEST(LinkReading, Prefixes) {
    struct Case {
        const char* text;
        bool connected;
        std::optional<std::string> bssid;
        std::optional<std::int32_t> signal;
        std::optional<double> tx;
    };
    // A number that is only partly valid gives no value: -4x is not read as -4. 2147483648 is one
    // more than a signed 32-bit integer holds, and inf is refused although number parsers commonly
    // accept it. An rx line is not taken for tx. "Not connected" on a later line clears what was
    // read before it, and "Connected to" without an address counts as not connected.
    const Case cases[] = {
        {"Not connected.\n", false, {}, {}, {}},
        {"Connected to 02:aa:bb:cc:dd:ee (on wlan0)\n\tSSID: lab\n\tsignal: -42 dBm\n\ttx bitrate: 866.7 MBit/s\n",
         true, "02:aa:bb:cc:dd:ee", -42, 866.7},
        {"Connected to aa:bb\n\tsignal: -4x dBm\n\ttx bitrate: fast\n\trx bitrate: 100.0 MBit/s\n", true, "aa:bb",
         {}, {}},
        {"Connected to aa:bb\nsignal: -50 dBm\nNot connected\n", false, {}, {}, {}},
        {"   Connected to   \n", false, {}, {}, {}},
        {"Connected to x\n tx bitrate: 54 MBit/s\n", true, "x", {}, 54.0},
        {"Connected to x\n\tsignal: 2147483648 dBm\n\ttx bitrate: inf\n", true, "x", {}, {}},
        {"", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LinkInfo link = parse_link_reading(c.text);
        EXPECT_EQ(link.connected, c.connected);
        EXPECT_EQ(link.bssid, c.bssid);
        EXPECT_EQ(link.signal_dbm, c.signal);
        EXPECT_EQ(link.tx_bitrate_mbps, c.tx);
    }
}

class BringUp : public RigTest {
protected:
    void SetUp() override {
        RigTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would carry on with a half-built fixture.
        if (HasFatalFailure()) return;
        fake_station_tools();
    }

    // The default passphrase contains a quote, so the file written during a bring-up also goes
    // through the character replacement.
    StationSpec spec(std::optional<std::string> psk = std::string("pass\"word")) {
        return StationSpec{"lab", "ro_test0", "02:00:00:00:00:01", "phy0", psk, false};
    }

    // Reads the pid the fake supplicant noted for itself, which gives the tests a value
    // independent of pgrep. 0 means nothing was noted.
    int daemon_pid(const std::string& iface) {
        auto text = rigtest::read_text(fake_dir / ("wpa_pid_" + iface));
        return text.empty() ? 0 : std::stoi(text);
    }

    // Starts a fake supplicant for another interface, as if another station ran.
    int start_other_daemon(const std::string& iface) {
        // The script's name and the interface both appear on its command line, so pattern searches
        // find it like a real supplicant. The shared fake_dir puts its notes where the tests look.
        std::string cmd = "cd / && RIRAZODUZ_FAKE_DIR='" + fake_dir.string() + "' /bin/bash '" +
                          (fake_dir / "wpa_supplicant.sh").string() + "' -B -i " + iface + " -c /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return daemon_pid(iface);
    }

    // The kernel ends these attributes with a newline, and it is kept; comparisons have to include
    // it.
    static std::string sys_net(const std::string& iface, const std::string& attr) {
        return rigtest::read_text("/sys/class/net/" + iface + "/" + attr);
    }
};

TEST_F(BringUp, WholeLifeOfOneStation) {
    // Someone else's link in the shared directory must be replaced, never written through.
    rigtest::write_text("/tmp/victim", "keep");
    fs::create_symlink("/tmp/victim", "/tmp/wpa_ro_test0.conf");
    // ro_test00's supplicant also matches the lookup pattern of ro_test0.
    const int other = start_other_daemon("ro_test00");
    ASSERT_GT(other, 0);

    auto up = await(bring_up_station(spec(), 15s));
    ASSERT_TRUE(up.ok()) << up.error();
    const int pid = daemon_pid("ro_test0");
    EXPECT_EQ(up->handle.iface, "ro_test0");
    EXPECT_EQ(up->handle.conf_path, "/tmp/wpa_ro_test0.conf");
    EXPECT_TRUE(up->handle.wpa_started);
    EXPECT_EQ(up->handle.pid, static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(up->link.connected);
    EXPECT_EQ(up->link.bssid, "02:aa:bb:cc:dd:ee");
    EXPECT_EQ(up->link.signal_dbm, -42);
    EXPECT_EQ(up->link.tx_bitrate_mbps, 866.7);

    // The real ip gave the interface its address and brought it up.
    EXPECT_EQ(sys_net("ro_test0", "address"), "02:00:00:00:00:01\n");
    // The flags are hexadecimal text, for instance 0x1003, and the lowest bit is the one that says
    // the interface is up.
    EXPECT_EQ(std::stoul(sys_net("ro_test0", "flags"), nullptr, 16) & 1u, 1u);
    EXPECT_TRUE(called({"iw", "phy", "phy0", "interface", "add", "ro_test0", "type", "station"}));
    EXPECT_TRUE(called({"wpa_supplicant", "-B", "-i", "ro_test0", "-c", "/tmp/wpa_ro_test0.conf", "-D", "nl80211"}));
    EXPECT_TRUE(called({"pgrep", "-f", "wpa_supplicant.*ro_test0"}));

    struct stat st {};
    // lstat looks at the path itself, so a symbolic link left in place would show up here instead
    // of being followed to its target.
    ASSERT_EQ(::lstat("/tmp/wpa_ro_test0.conf", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The file holds the passphrase in plain text, so only its owner may read it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(rigtest::read_text("/tmp/wpa_ro_test0.conf"), wpa_config_text(spec()));
    EXPECT_EQ(rigtest::read_text("/tmp/victim"), "keep");

    await(tear_down_station(up->handle));
    EXPECT_TRUE(called({"kill", std::to_string(pid)}));
    // Unlike the lookup pattern, this one wants a space or the end of the line after the name. In
    // ro_test00 another 0 follows, so that supplicant does not match.
    EXPECT_TRUE(called({"pkill", "-f", "wpa_supplicant.*ro_test0( |$)"}));
    EXPECT_TRUE(called({"iw", "dev", "ro_test0", "del"}));
    EXPECT_FALSE(rigtest::iface_exists("ro_test0"));
    EXPECT_FALSE(fs::exists("/tmp/wpa_ro_test0.conf"));
    // A signal only asks the process to end, so its exit is waited for rather than expected at
    // once.
    EXPECT_TRUE(rigtest::eventually([&] { return !rigtest::process_alive(pid); }));
    // The other station's supplicant was neither picked nor stopped.
    EXPECT_TRUE(rigtest::process_alive(other));
    EXPECT_FALSE(fs::exists(fake_dir / ("stop_" + std::to_string(other))));
}

TEST_F(BringUp, AssociationWaitEndsAtItsLimit) {
    rigtest::write_text(fake_dir / "assoc_delay", "never");
    auto up = await(bring_up_station(spec(std::nullopt), 1s));
    // The limit given to the call, 1 s, is repeated in the error text.
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error(), "association: timed out after 1s — never associated");
    // Released again: supplicant asked to stop by pid and pattern, interface and file gone.
    EXPECT_TRUE(called_tool("kill"));
    EXPECT_TRUE(called({"pkill", "-f", "wpa_supplicant.*ro_test0( |$)"}));
    EXPECT_FALSE(rigtest::iface_exists("ro_test0"));
    EXPECT_FALSE(fs::exists("/tmp/wpa_ro_test0.conf"));
}

TEST_F(BringUp, FailedStepsAndTheirCleanUp) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
        bool iface_left;     // the interface the creation made stays
        bool pkill_ran;      // the supplicant teardown ran
    };
    // The exit status 240 is the tool's -16 cut to eight bits: 256 - 16 = 240. The rows fail at
    // successively later steps, and only the last gets as far as starting a supplicant.
    const Case cases[] = {
        {"creation refused", [&] { rigtest::write_text(fake_dir / "iw_add_fails", ""); },
         "create_vif: iw exited exit status: 240 — command failed: Device or resource busy (-16)", false, false},
        {"config path is a directory", [&] { fs::create_directory("/tmp/wpa_ro_test0.conf"); },
         "write wpa_supplicant config: Is a directory (os error 21)", false, false},
        {"supplicant refuses", [&] { rigtest::write_text(fake_dir / "wpa_refuses", ""); },
         "spawn_wpa: wpa_supplicant refused to start: Failed to open config file", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must see its own calls only, so the log starts empty.
        fs::remove(fake_dir / "calls.log");
        c.arrange();
        auto up = await(bring_up_station(spec(), 2s));
        ASSERT_FALSE(up.ok());
        EXPECT_EQ(up.error(), c.error);
        EXPECT_EQ(rigtest::iface_exists("ro_test0"), c.iface_left);
        EXPECT_EQ(called_tool("pkill"), c.pkill_ran);
        EXPECT_FALSE(called_tool("kill")) << "no supplicant was running";
        // The pattern stop is expected exactly where a start was attempted, which is why one flag
        // serves both checks.
        EXPECT_EQ(called_tool("wpa_supplicant"), c.pkill_ran);
        if (c.pkill_ran) { EXPECT_FALSE(fs::exists("/tmp/wpa_ro_test0.conf")); }
        // Undoes the arrangements of whichever row ran; removing a path that does not exist is no
        // error. remove_all also copes with the directory made at the config path.
        fs::remove(fake_dir / "iw_add_fails");
        fs::remove(fake_dir / "wpa_refuses");
        fs::remove_all("/tmp/wpa_ro_test0.conf");
    }
}

TEST_F(BringUp, RefusedAddressStillAssociates) {
    StationSpec s = spec();
    // A refused address does not end the bring-up: the station associates with the address it has,
    // and the interface must still be brought up.
    s.mac = "not-a-mac";
    auto up = await(bring_up_station(s, 5s));
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_NE(sys_net("ro_test0", "address"), "not-a-mac\n");
    EXPECT_EQ(std::stoul(sys_net("ro_test0", "flags"), nullptr, 16) & 1u, 1u);
    await(tear_down_station(up->handle));
}

TEST_F(BringUp, StopByPidOnlyWhenThePidIsStillThisSupplicant) {
    // The pid kept in a handle may since have ended and been reused by another process.
    const int own = start_other_daemon("ro_test0");
    const int other = start_other_daemon("ro_test00");
    ASSERT_GT(own, 0);
    ASSERT_GT(other, 0);
    struct Case {
        const char* name;
        int pid;
        bool killed;
    };
    // The first stop by pattern also ends this interface's supplicant, so its row comes first.
    const Case cases[] = {
        {"this interface's supplicant", own, true},
        {"no longer running", own, false},
        {"not a supplicant", static_cast<int>(::getpid()), false},
        {"another interface's supplicant", other, false},
        {"no pid", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fake_dir / "calls.log");
        await(kill_supplicant("ro_test0", static_cast<std::uint32_t>(c.pid)));
        // The next row relies on this process being gone, so the wait is needed for more than this
        // row's own check.
        if (c.killed) { EXPECT_TRUE(rigtest::eventually([&] { return !rigtest::process_alive(c.pid); })); }
        EXPECT_EQ(called_tool("kill"), c.killed);
        if (c.killed) { EXPECT_TRUE(called({"kill", std::to_string(c.pid)})); }
        // The stop by pattern runs in every row, whether or not the pid was accepted.
        EXPECT_TRUE(called({"pkill", "-f", "wpa_supplicant.*ro_test0( |$)"}));
    }
    EXPECT_TRUE(rigtest::process_alive(other));
}

TEST_F(BringUp, NoPidFoundStillStopsByPattern) {
    // Exit status 1 is how pgrep reports no match. The bring-up still succeeds and keeps pid 0,
    // leaving the pattern as the way to stop the supplicant.
    fake("pgrep", "exit 1");
    auto up = await(bring_up_station(spec(), 5s));
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(up->handle.pid, 0u);
    await(tear_down_station(up->handle));
    EXPECT_FALSE(called_tool("kill"));
    EXPECT_TRUE(called({"pkill", "-f", "wpa_supplicant.*ro_test0( |$)"}));
    EXPECT_FALSE(rigtest::iface_exists("ro_test0"));
}

}  // namespace
