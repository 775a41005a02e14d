// The station, link, ping, burst and HTTP reachability tests, on fake rig tools and on
// loopback.
#include "engine/ping_target.hpp"
#include "criteria_fixture.hpp"
#include "support/loopback_listener.hpp"

namespace criteriatest {
namespace {

using namespace std::chrono_literals;

// Checks the tests that bring up a station or probe a host: association, handshake, DHCP, link
// rate, ping, the association burst and HTTP reachability. Most cases first set up the fake rig,
// then replace single tool scripts, run one test and look at the result together with the logged
// calls. The order matters, because the rig setup writes default scripts that would overwrite
// earlier ones. Verdict functions are also fed fixed texts and counts, and a few cases use real
// loopback traffic.
class CriteriaStationTests : public CriteriaTest {
protected:
    // The supplicant start keeps a copy of the configuration file it was given.
    void keep_supplicant_config() { fake("wpa_supplicant", "cp \"$5\" \"$RIRAZODUZ_FAKE_DIR/conf_seen\""); }
    // Reads the copy rather than the original, which is gone once the station is torn down. It has
    // content only after keep_supplicant_config and a run that started the supplicant.
    std::string supplicant_config() const { return read_text(fake_dir / "conf_seen"); }
    // What the supplicant prints to stderr here is expected to reappear at the end of the test's
    // failure message.
    void supplicant_refuses() { fake("wpa_supplicant", "echo 'Failed to open config file' >&2; exit 255"); }
};

TEST_F(CriteriaStationTests, Association) {
    fake_station_rig();
    // Has to follow the rig setup, whose own wpa_supplicant script just exits 0 and keeps nothing.
    keep_supplicant_config();
    CriteriaResult r = await(basic_association(config("", "lab", "secret")));
    EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
    // The time differs from run to run, so the expected text is built from the metric, rounded to
    // whole milliseconds as the message does.
    EXPECT_EQ(r.message, "associated to 02:aa:bb:cc:dd:ee in " + std::to_string(std::lround(r.metrics["assoc_ms"])) +
                             " ms (RSSI -42 dBm)");
    EXPECT_EQ(r.metrics.size(), 3u);
    EXPECT_EQ(r.metrics["rssi_dbm"], -42);
    EXPECT_DOUBLE_EQ(r.metrics["tx_mbps"], 866.7);
    EXPECT_FALSE(r.evidence);
    // The radio name comes from the faked iw dev output, which shows that the lookup result is
    // really used to create the interface.
    EXPECT_NE(calls().find("iw phy phy1 interface add ro_test0 type station"), std::string::npos) << calls();
    EXPECT_NE(calls().find("ip link set dev ro_test0 address 02:00:00:00:aa:01"), std::string::npos);
    EXPECT_NE(calls().find("iw dev ro_test0 del"), std::string::npos) << "torn down";
    // The configuration holds the passphrase, so it must not outlive the station.
    EXPECT_FALSE(std::filesystem::exists("/tmp/wpa_ro_test0.conf"));
    EXPECT_NE(supplicant_config().find("key_mgmt=WPA-PSK"), std::string::npos);
    EXPECT_NE(supplicant_config().find("psk=\"secret\""), std::string::npos);
}

TEST_F(CriteriaStationTests, AssociationWithoutSignalOrWithoutRoot) {
    fake_station_rig();
    // Replaces the link reading with one that is connected but has no signal or bitrate line. The
    // test still passes: the message shows "?" and the missing readings are left out of the
    // metrics, not stored as 0.
    write_text(fake_dir / "link.txt", "Connected to 02:aa:bb:cc:dd:ee (on ro_test0)\n\tSSID: lab\n");
    CriteriaResult r = await(basic_association(config("", "lab")));
    EXPECT_EQ(r.status, ResultStatus::pass);
    EXPECT_TRUE(r.message.ends_with(" ms (RSSI ? dBm)")) << r.message;
    EXPECT_EQ(r.metrics.size(), 1u);
    EXPECT_TRUE(r.metrics.contains("assoc_ms"));

    // The fake reads its script on each call, so from here on the same rig answers as an ordinary
    // user.
    fake("id", "echo 1000");
    r = await(basic_association(config("", "lab")));
    EXPECT_EQ(r.status, ResultStatus::skip);
    EXPECT_EQ(r.message, "not running as root \u2014 real STA association needs sudo");
}

TEST_F(CriteriaStationTests, FailedBringUpsNameTheirTest) {
    fake_station_rig();
    supplicant_refuses();
    // The three tests share one bring-up and therefore one cause; only the words in front tell
    // which test failed.
    const std::string cause = "spawn_wpa: wpa_supplicant refused to start: Failed to open config file";
    struct Case {
        CriteriaResult result;
        std::string message;
    } cases[] = {
        {await(basic_association(config("", "lab"))), "associate failed: " + cause},
        {await(basic_authentication(config("", "lab"))), "handshake failed: " + cause},
        {await(basic_dhcp(config("", "lab"))), "couldn't associate to attempt DHCP: " + cause},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, ResultStatus::fail);
        EXPECT_EQ(c.result.message, c.message);
        // A failed bring-up reports no time at all, so a failure cannot be mistaken for a fast
        // association.
        EXPECT_TRUE(c.result.metrics.empty());
    }
    // The DHCP client must not start on a station that never associated.
    EXPECT_FALSE(called_tool("dhclient"));
}

TEST_F(CriteriaStationTests, AuthenticationNamesItsMode) {
    fake_station_rig();
    struct Case {
        const char* psk;
        const char* mode;
    } cases[] = {{"", "(open)"}, {"secret", "(WPA-PSK)"}};
    // The mode follows from the passphrase alone: empty means open, anything else WPA-PSK.
    for (const auto& c : cases) {
        CriteriaResult r = await(basic_authentication(config("", "lab", c.psk)));
        EXPECT_EQ(r.status, ResultStatus::pass);
        EXPECT_EQ(r.message, "auth + 4-way handshake OK in " + std::to_string(std::lround(r.metrics["auth_ms"])) +
                                 " ms " + c.mode);
        EXPECT_EQ(r.metrics.size(), 1u);
    }
    // This test uses ro_test1, while the association test uses ro_test0 and the DHCP test
    // ro_test2, so their interfaces do not collide.
    EXPECT_NE(calls().find("interface add ro_test1 type station"), std::string::npos);
}

TEST(CriteriaDhcpLease, AddressFromTheBoundLine) {
    struct Case {
        const char* output;
        Result<std::string> expected;
    } cases[] = {
        {"DHCPREQUEST for 192.168.1.23 on ro_test2 to 255.255.255.255 port 67\n"
         "bound to 192.168.1.23 -- renewal in 1800 seconds.\n",
         std::string("192.168.1.23")},
        {"x bound to 10.0.0.9\nbound to 10.0.0.10\n", std::string("10.0.0.9")},
        {"Listening on LPF/ro_test2\nNo DHCPOFFERS received.\n", error("no lease acquired: No DHCPOFFERS received.")},
        {"bound to \n", error("no lease acquired: bound to ")},
        {"", error("no lease acquired: ")},
    };
    for (const auto& c : cases) {
        auto got = dhcp_lease_address(c.output);
        // Both must agree before the next line reads either the value or the error.
        ASSERT_EQ(got.ok(), c.expected.ok()) << c.output;
        EXPECT_EQ(got.ok() ? got.value() : got.error(), c.expected.ok() ? c.expected.value() : c.expected.error());
    }
}

TEST_F(CriteriaStationTests, DhcpLeaseAndNoLease) {
    fake_station_rig();
    keep_supplicant_config();
    // The lease line goes to stderr and the rest to stdout, so the test passes only if both
    // streams are searched.
    fake("dhclient", "echo 'Listening on LPF/ro_test2'; echo 'bound to 192.168.1.23 -- renewal in 1800 seconds.' >&2");
    // The passphrase is never passed to the DHCP station.
    CriteriaResult r = await(basic_dhcp(config("", "lab", "secret")));
    EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
    EXPECT_EQ(r.message, "lease acquired: 192.168.1.23 in " + std::to_string(std::lround(r.metrics["dhcp_ms"])) +
                             " ms (assoc " + std::to_string(std::lround(r.metrics["assoc_ms"])) + " ms)");
    EXPECT_NE(calls().find("dhclient -1 -v ro_test2"), std::string::npos);
    // Although a passphrase is configured, the station is set up as an open one.
    EXPECT_NE(supplicant_config().find("key_mgmt=NONE"), std::string::npos);
    EXPECT_EQ(supplicant_config().find("secret"), std::string::npos);

    // The non-zero exit status is not what gets reported; the reason is taken from the client's
    // last line.
    fake("dhclient", "echo 'No DHCPOFFERS received.'; exit 2");
    r = await(basic_dhcp(config("", "lab")));
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "DHCP failed after assoc: no lease acquired: No DHCPOFFERS received.");
    // Both times are kept on failure as well, so one can see how long the client tried after the
    // association.
    EXPECT_TRUE(r.metrics.contains("assoc_ms") && r.metrics.contains("dhcp_ms"));
    EXPECT_NE(calls().find("iw dev ro_test2 del"), std::string::npos);
}

TEST_F(CriteriaStationTests, DhcpThatHangsIsAbandoned) {
    fake_station_rig();
    // With exec the sleep takes the place of the shell, so ending the process at the time-out ends
    // the sleep itself. The message then has no client output to quote.
    fake("dhclient", "exec sleep 60");
    CriteriaResult r = await(basic_dhcp(config("", "lab")));
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "DHCP failed after assoc: dhclient timed out");
    EXPECT_NE(calls().find("iw dev ro_test2 del"), std::string::npos) << "torn down after the time-out";
}

TEST(CriteriaLinkRate, ReadsTheLinkQuery) {
    struct Case {
        const char* name;
        std::string output;
        ResultStatus status;
        const char* message;
        std::size_t metric_count;
    } cases[] = {
        {"full", read_text(fixture_path("link_connected.txt")), ResultStatus::pass,
         "link on wlp3s0: tx 866.7 Mbps, rx 650.0 Mbps", 3},
        {"rx only", "\trx bitrate: 6.5 MBit/s\n", ResultStatus::warn, "link on wlp3s0: tx 0.0 Mbps, rx 6.5 Mbps", 1},
        {"later line wins, non-numbers skipped", "tx bitrate: 1.0\ntx bitrate: 2.5 MBit/s\nsignal: weak\n",
         ResultStatus::pass, "link on wlp3s0: tx 2.5 Mbps, rx 0.0 Mbps", 1},
        {"not connected", "Not connected.\n", ResultStatus::warn, "link on wlp3s0: tx 0.0 Mbps, rx 0.0 Mbps", 0},
    };
    // The verdict depends on the transmit rate: without one the result is a warning, even if a
    // receive rate was read. A missing rate is shown as 0.0 in the message but is not stored,
    // which is why "rx only" has a single metric.
    for (const auto& c : cases) {
        CriteriaResult r = judge_link_rate("wlp3s0", c.output, now());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.metrics.size(), c.metric_count) << c.name;
        // The query's text is kept as evidence for every verdict, under the usual length limit.
        EXPECT_EQ(r.evidence, truncate_evidence(c.output)) << c.name;
    }
    CriteriaResult full = judge_link_rate("wlp3s0", cases[0].output, now());
    EXPECT_EQ(full.metrics["signal_dbm"], -42);
}

TEST_F(CriteriaStationTests, LinkRateFindsTheInterface) {
    fake_station_rig();
    // Takes no settings: the interface is found through iw dev, and the link is then asked for on
    // that name.
    CriteriaResult r = await(basic_link_rate());
    EXPECT_EQ(r.status, ResultStatus::pass);
    EXPECT_EQ(r.message, "link on wlp3s0: tx 866.7 Mbps, rx 650.0 Mbps");
    EXPECT_NE(calls().find("iw dev wlp3s0 link"), std::string::npos);

    // A radio without any interface line under it is a failure, not a skip.
    write_text(fake_dir / "iw_dev.txt", "phy#0\n");
    r = await(basic_link_rate());
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "no wireless iface");

    // The listing now hangs past its time limit, which gives a message different from the one for
    // an empty listing.
    fake("iw", "exec sleep 30");
    r = await(basic_link_rate());
    EXPECT_EQ(r.message, "iw dev failed");
}

TEST(CriteriaPingVerdict, QuantilesLossAndStatus) {
    const auto replies = [](std::vector<double> times) {
        std::string out = "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n";
        for (std::size_t i = 0; i < times.size(); ++i)
            out += "64 bytes from 127.0.0.1: icmp_seq=" + std::to_string(i + 1) + " ttl=64 time=" +
                   std::to_string(times[i]) + " ms\n";
        return out;
    };
    std::vector<double> thirty;
    // The replies arrive in falling order, so the quantiles come out right only if the times are
    // sorted first.
    for (int i = 30; i >= 1; --i) thirty.push_back(i);  // out of order on purpose
    CriteriaResult r = judge_ping("127.0.0.1", replies(thirty), now());
    // Of the 30 sorted times 1 to 30, the median is the 15th and p95 the 29th. The burst verdict
    // picks its places differently, so the two must not be merged without checking both.
    EXPECT_EQ(r.metrics["p50_ms"], 15);
    EXPECT_EQ(r.metrics["p95_ms"], 29);
    EXPECT_EQ(r.metrics["min_ms"], 1);
    EXPECT_EQ(r.metrics["max_ms"], 30);
    EXPECT_EQ(r.metrics["replies"], 30);
    EXPECT_EQ(r.metrics["expected"], 30);
    EXPECT_EQ(r.metrics["loss_pct"], 0);
    EXPECT_EQ(r.status, ResultStatus::warn);
    EXPECT_EQ(r.message,
              "127.0.0.1 \u00b7 30 replies (of 30, 0.0% loss) \u00b7 avg 15.50 \u00b7 p50 15.00 \u00b7 p95 29.00 ms");

    r = judge_ping("10.1.1.1", replies({2.0}), now());
    for (const char* q : {"avg_ms", "min_ms", "max_ms", "p50_ms", "p95_ms"}) EXPECT_EQ(r.metrics[q], 2.0) << q;
    // One reply of 30 is a loss of 29/30, or 96.67 %. The status stays a pass, so loss is reported
    // but does not lower the verdict.
    EXPECT_NEAR(r.metrics["loss_pct"], 96.67, 0.01);
    EXPECT_EQ(r.status, ResultStatus::pass);

    // The limit belongs to the failure: 30.0 fails and 29.9 only warns. The 30 replies above
    // include one of 30 ms and still get a warning, so the slowest reply alone does not decide.
    EXPECT_EQ(judge_ping("h", replies({30.0}), now()).status, ResultStatus::fail);
    EXPECT_EQ(judge_ping("h", replies({29.9}), now()).status, ResultStatus::warn);

    // Without any reply no quantile exists, so the metrics stay empty instead of holding zeros,
    // and the raw output is kept to show what ping said.
    const std::string silent = "PING h (10.1.1.1) 56(84) bytes of data.\n\n--- h ping statistics ---\n";
    r = judge_ping("h", silent, now());
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message, "no replies from h");
    EXPECT_TRUE(r.metrics.empty());
    EXPECT_EQ(r.evidence, silent);
    EXPECT_EQ(judge_ping("h", "", now()).evidence, std::nullopt);
}

TEST_F(CriteriaStationTests, RealPingOfLoopback) {
    for (const char* receiver : {"127.0.0.1", ""}) {  // "" pings the default target, set to loopback
        CriteriaResult r = await(basic_ping_rtt(config(receiver)));
        EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
        EXPECT_TRUE(r.message.starts_with("127.0.0.1 \u00b7 ")) << r.message;
        // Only some reply is required, not all 30. The eight metrics are the five times, the two
        // counts and the loss.
        EXPECT_GT(r.metrics["replies"], 0);
        EXPECT_EQ(r.metrics.size(), 8u);
        // Ends the test here if there is no evidence, because the next line dereferences it.
        ASSERT_TRUE(r.evidence);
        EXPECT_NE(r.evidence->find("127.0.0.1"), std::string::npos);
    }
}

TEST_F(CriteriaStationTests, PingTargetThatIsNoHostIsNeverPinged) {
    use_fakes({"ping"});
    // The fake would answer with a good reply, so a ping started by mistake would show up as a
    // pass as well as in the call log.
    fake("ping", "echo '64 bytes from x: icmp_seq=1 ttl=64 time=0.1 ms'");
    // A receiver starting with "-" would be read by ping as an option, so it has to be refused
    // before the program is started.
    CriteriaResult r = await(basic_ping_rtt(config("-f")));
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message.rfind("ping failed: ", 0), 0u);
    EXPECT_NE(r.message.find("not a valid host"), std::string::npos) << r.message;
    EXPECT_FALSE(called_tool("ping"));

    std::filesystem::remove(fake_dir / "bin" / "ping");
    ::setenv("PATH", (fake_dir / "bin").c_str(), 1);
    // The target is valid now, but neither the fake nor the system's ping is on PATH. The start
    // error is passed on, and there is no output to keep as evidence.
    r = await(basic_ping_rtt(config("127.0.0.1")));
    EXPECT_EQ(r.message, "ping failed: spawn ping failed: No such file or directory");
    EXPECT_FALSE(r.evidence);
}

TEST_F(CriteriaStationTests, NoReceiverAndNoDefaultTargetIsNotConfigured) {
    use_fakes({"ping"});
    fake("ping", "echo '64 bytes from x: icmp_seq=1 ttl=64 time=0.1 ms'");
    ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET");
    // The environment belongs to the whole process, so the default target is put back right after
    // the run and before any check.
    CriteriaResult r = await(basic_ping_rtt(config("")));
    ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "127.0.0.1", 1);
    EXPECT_EQ(r.status, ResultStatus::not_configured);
    EXPECT_EQ(r.message, no_ping_target_text);
    EXPECT_FALSE(called_tool("ping"));
}

TEST(CriteriaBurstVerdict, CountsAndTimes) {
    // Succeeded must not exceed attempted, since the difference is unsigned. Cases that look only
    // at the counts leave the times empty.
    const auto outcome = [](std::uint32_t attempted, std::uint32_t succeeded, std::vector<std::uint64_t> times = {}) {
        StationBatchOutcome o;
        o.attempted = attempted;
        o.succeeded = succeeded;
        o.failed = attempted - succeeded;
        o.assoc_ms = std::move(times);
        return o;
    };
    struct Case {
        std::uint32_t attempted, succeeded;
        ResultStatus status;
    } cases[] = {
        {20, 20, ResultStatus::pass}, {20, 11, ResultStatus::warn}, {20, 10, ResultStatus::fail},
        {0, 0, ResultStatus::fail},   {3, 2, ResultStatus::warn},   {1, 0, ResultStatus::fail},
    };
    // All associated is a pass, more than half a warning, and half or less a failure: 11 of 20
    // warns, 10 of 20 fails. Zero attempts must give a failure too, not a division by zero or an
    // empty "all".
    for (const auto& c : cases)
        EXPECT_EQ(judge_assoc_burst(outcome(c.attempted, c.succeeded), now()).status, c.status)
            << c.succeeded << "/" << c.attempted;

    std::vector<std::uint64_t> times;
    // Fills the times from 2000 down to 100, so p50 and p95 depend on sorting.
    for (std::uint64_t t = 20; t >= 1; --t) times.push_back(t * 100);
    StationBatchOutcome twenty = outcome(20, 20, times);
    // One note per station; they are joined with line breaks to form the evidence.
    twenty.notes = {"ro_sta_00 ok", "ro_sta_01 ok"};
    CriteriaResult r = judge_assoc_burst(twenty, now());
    EXPECT_EQ(r.metrics["p50_ms"], 1100);  // s[10]
    EXPECT_EQ(r.metrics["p95_ms"], 2000);  // s[19]
    EXPECT_EQ(r.metrics["min_ms"], 100);
    EXPECT_EQ(r.metrics["max_ms"], 2000);
    EXPECT_EQ(r.metrics["success_pct"], 100);
    EXPECT_EQ(r.message, "20/20 STAs associated (100% success), p50 1100 ms, p95 2000 ms");
    EXPECT_EQ(r.evidence, "ro_sta_00 ok\nro_sta_01 ok");

    // With no times the message shows 0 ms, while the metrics leave the quantiles out, so a reader
    // of the metrics never sees a false 0.
    r = judge_assoc_burst(outcome(20, 0), now());
    EXPECT_EQ(r.message, "0/20 STAs associated (0% success), p50 0 ms, p95 0 ms");
    EXPECT_FALSE(r.metrics.contains("p50_ms"));
    EXPECT_FALSE(r.evidence);
}

TEST_F(CriteriaStationTests, BurstUsesAPrivateStore) {
    fake_station_rig();
    // The batch's calls run at once, so each station's address is kept in a file of its own.
    fake("ip", "[ \"${5:-}\" = address ] && echo \"$6\" > \"$RIRAZODUZ_FAKE_DIR/mac_$4\"; exit 0");
    auto state = state_with(config("", "lab"));
    // The test is handed only the settings, not the station list, so the stations it creates have
    // to live in a store of its own.
    CriteriaResult r = await(run_criteria_test(state->config, "capacity_assoc_burst"));
    EXPECT_EQ(r.metrics["attempted"], 20);
    EXPECT_EQ(r.metrics["succeeded"], 20) << r.message << "\n" << r.evidence.value_or("");
    EXPECT_EQ(r.status, ResultStatus::pass);
    EXPECT_TRUE(r.message.starts_with("20/20 STAs associated (100% success), p50 ")) << r.message;
    // The station's number is the fifth byte of its address in hexadecimal: station 19 is 13. The
    // numbering starts at 0, so this is the last of the 20.
    EXPECT_EQ(read_text(fake_dir / "mac_ro_sta_19"), "02:00:AA:00:13:01\n");
    for (const char* iface : {"ro_sta_00", "ro_sta_19"})
        EXPECT_TRUE(std::filesystem::exists(fake_dir / (std::string("deleted_") + iface))) << "torn down: " << iface;
    // The shared list must stay empty, otherwise the burst's stations would show up among the
    // Agent's own.
    EXPECT_TRUE(state->stations.stations->value.empty());

    fake("id", "echo 1000");
    r = await(run_criteria_test(state->config, "capacity_assoc_burst"));
    EXPECT_EQ(r.status, ResultStatus::skip);
    EXPECT_EQ(r.message, "not running as root \u2014 burst-association test needs sudo");
}

TEST_F(CriteriaStationTests, HttpReachability) {
    // Nothing listens on port 80 in the private network yet. A refused connection counts as not
    // configured, not as a failure of the link.
    CriteriaResult r = await(app_http_get(config("127.0.0.1")));
    EXPECT_EQ(r.status, ResultStatus::not_configured);
    EXPECT_EQ(r.message, "no HTTP server on 127.0.0.1:80 \u2014 real HTTP object-size sweep is Phase 3");
    EXPECT_TRUE(r.metrics.empty());
    {
        // Open only inside this block, so the check above had to run before it.
        testsupport::LoopbackListener listener(80);
        ASSERT_TRUE(listener.ok());
        // The name as well as the address must work, so the receiver is resolved and not just
        // parsed.
        for (const char* host : {"127.0.0.1", "localhost"}) {
            r = await(app_http_get(config(host)));
            EXPECT_EQ(r.status, ResultStatus::pass) << host;
            EXPECT_EQ(r.message, std::string("port 80 on ") + host + " reachable (real GET body-size sweep is Phase 3)");
            EXPECT_EQ(r.metrics, (Metrics{{"port_80_reachable", 1.0}}));
            EXPECT_FALSE(r.evidence);
        }
    }
}

}  // namespace
}  // namespace criteriatest
