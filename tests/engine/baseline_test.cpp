/*
 * Runs the engine's baseline checks with small shell scripts in place of iw, ping and the other
 * tools, and compares status, message and evidence with what is expected. A fixture owns the
 * runtime and the members; a test installs its scripts, sets the configuration, waits for the
 * check, and can then read back the logged command lines. Further tests call the text readers and
 * command runners directly, and the last groups cover the stored results and their JSON form.
 * Environment variables and the locale belong to the whole process, so tests that change them put
 * them back and must not overlap within one process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>

#include "core/json_reader.hpp"
#include "engine/baseline.hpp"
#include "engine/baseline_checks.hpp"
#include "engine/baseline_runners.hpp"
#include "engine/catalogue.hpp"
#include "engine/ping_target.hpp"
#include "engine_support.hpp"
#include "rig/radios.hpp"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// A marker for table rows where only the presence of evidence matters. It is compared by content
// after being copied into the optional, so no row can expect this exact text as real evidence.
const char* const any_evidence = "<any>";

// One row of the outcome table: the configuration and tools a check finds, and the result it must
// give. A tool that is not listed cannot be spawned, so an empty list exercises the path for a
// missing program.
struct CheckCase {
    const char* id;
    const char* ssid;
    // Stored as console_agent_addr; an empty string means that no receiver is set.
    const char* lan_receiver;
    std::vector<std::pair<std::string, std::string>> tools;  // tool, behaviour script
    ResultStatus status;
    std::string message;
    std::optional<std::string> evidence;  // none, exact, or any_evidence
};

// Answers only when the arguments are exactly "dev"; any other call prints nothing and still exits
// 0. The raw string leaves \n and \t for the shell's printf to expand.
const std::string iw_two = R"(if [ "$*" = dev ]; then printf 'phy#0\n\tInterface wlan0\n\t\ttype managed\n\tInterface mon0\n'; fi)";
// `iw dev` names wlan0; any other iw call prints the given text.
std::string iw_then(const std::string& text) {
    // The text becomes a printf format inside single quotes, so callers write backslashes doubled
    // and must avoid single quotes and percent signs.
    return "if [ \"$*\" = dev ]; then printf '\\tInterface wlan0\\n'; else printf '" + text + "'; fi";
}
// A survey with one channel in use. The share is busy × 100 ÷ active, so survey(100, 39) stands
// for 39 % and survey(0, 0) has no quotient.
std::string survey(int active, int busy) {
    return iw_then("Survey data from wlan0\\n\\tfrequency:\\t\\t\\t5180 MHz [in use]\\n\\tchannel active time:\\t\\t" +
                   std::to_string(active) + " ms\\n\\tchannel busy time:\\t\\t" + std::to_string(busy) + " ms\\n");
}
// The times are passed as text with their unit, so a case can also try spellings such as "5.0ms"
// without the blank.
std::string ping_replies(const std::string& a, const std::string& b, const std::string& c) {
    return "printf 'PING 127.0.0.1 56(84) bytes of data.\\n64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=" + a +
           "\\n64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=" + b +
           "\\n64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=" + c + "\\n'";
}

// Gives each test its own runtime and members, configured for loopback.
class BaselineChecks : public ::testing::Test {
protected:
    // The default ping target points at loopback, so a check without a receiver does not reach out
    // to another host.
    void SetUp() override {
        ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "127.0.0.1", 1);
        state = baseline_members(loopback_config(), runtime);
    }
    // Removes the variable instead of restoring an earlier value, so the following test starts
    // with it unset.
    void TearDown() override { ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET"); }

    // Blocks until the check has finished, which lets the tests read as straight sequences.
    BaselineResult run(const std::string& id) { return await_on(runtime, run_baseline_check(baseline_of(*state), id)); }
    // Changes the live configuration in place under its lock, so the next run sees the new values
    // without building the members again. The lock is released on return, before any check starts.
    void set_config(const char* ssid, const char* lan_receiver) {
        std::lock_guard l(state->config.lock);
        state->config.value.target_ssid = ssid;
        state->config.value.console_agent_addr = lan_receiver;
    }

    // Declared before state, which is built with it, and therefore destroyed after it.
    Runtime runtime{2};
    std::shared_ptr<BaselineMembers> state;
};

TEST_F(BaselineChecks, OutcomesAgainstFakeTools) {
    std::string wide;  // 509 characters, 1009 bytes
    for (int i = 0; i < 500; ++i) wide += "é";
    // Contains both "Band" and "MCS", which the capabilities check looks for. Its evidence is cut
    // by characters, not bytes, and gets no ellipsis: 9 ASCII characters plus 391 of two bytes
    // make 400 characters, or 791 bytes.
    const std::string wide_phy = "Band MCS " + wide;
    // The first noise line settles the result. Since "unknown" is not a number, the check reports
    // no noise floor and does not go on to the -95 below it.
    const std::string noise_then_number = iw_then("\\tnoise:\\t\\t\\tunknown\\n\\tnoise:\\t\\t\\t-95 dBm\\n");
    // Rows sit on both sides of the limits. Noise of -85 dBm warns and -86 passes; utilization of
    // 39 % passes and 40 % warns; kernel 6.6 fails while 6.7 and 7.0 pass. Ping times of 4.9, 5.0
    // and 5.2 average 5.03 and warn, and 30, 31 and 29.5 average 30.17 and fail. For the
    // regulatory domain the first country line counts, so a global 00 outweighs a later DE, and a
    // missing line is treated like 00.
    const CheckCase cases[] = {
        {"bl_radio_primary_present", "", "", {{"iw", iw_two}}, ResultStatus::pass,
         "2 radio interface(s) present: wlan0, mon0", "phy#0\n\tInterface wlan0\n\t\ttype managed\n\tInterface mon0\n"},
        {"bl_radio_primary_present", "", "", {{"iw", R"(printf '\tInterface wlan9\n' >&2)"}}, ResultStatus::pass,
         "1 radio interface(s) present: wlan9", "\tInterface wlan9\n"},
        {"bl_radio_primary_present", "", "", {}, ResultStatus::fail, "iw dev failed — is iw installed?",
         "spawn iw failed: No such file or directory"},
        {"bl_radio_primary_present", "", "", {{"iw", R"(printf 'out\n'; printf 'nl80211 not found\nmore\n' >&2; exit 1)"}},
         ResultStatus::fail, "iw dev failed — is iw installed?", "iw exited exit status: 1 — nl80211 not found"},
        {"bl_radio_primary_present", "", "", {{"iw", R"(printf 'phy#0\n')"}}, ResultStatus::fail,
         "iw dev returned no interfaces — no Wi-Fi radio bound", "phy#0\n"},
        {"bl_radio_monitor_present", "", "", {{"iw", iw_two}}, ResultStatus::pass,
         "2 radios present — monitor card available", any_evidence},
        {"bl_radio_monitor_present", "", "", {{"iw", iw_then("")}}, ResultStatus::warn,
         "only one radio detected — monitor-card capture not available", "\tInterface wlan0\n"},
        {"bl_radio_monitor_present", "", "", {}, ResultStatus::warn, "iw dev failed",
         "spawn iw failed: No such file or directory"},
        {"bl_radio_primary_driver", "", "", {{"iw", R"(printf '\tInterface nosuch0\n')"}}, ResultStatus::fail,
         "cannot read /sys/class/net/nosuch0/device/driver: No such file or directory", std::nullopt},
        {"bl_radio_primary_driver", "", "", {}, ResultStatus::fail, "iw dev unavailable", any_evidence},
        {"bl_radio_capabilities", "", "", {{"iw", R"(printf 'Wiphy phy0\n\tBand 1:\n\t\tHT TX/RX MCS rate indexes supported: 0-15\n')"}},
         ResultStatus::pass, "iw phy reports bands + MCS capabilities",
         "Wiphy phy0\n\tBand 1:\n\t\tHT TX/RX MCS rate indexes supported: 0-15\n"},
        {"bl_radio_capabilities", "", "", {{"iw", "printf '" + wide_phy + "'"}}, ResultStatus::pass,
         "iw phy reports bands + MCS capabilities", wide_phy.substr(0, 9 + 391 * 2)},
        {"bl_radio_capabilities", "", "", {{"iw", R"(printf 'Wiphy phy0\n\tBand 1:\n')"}}, ResultStatus::warn,
         "iw phy output incomplete — some capabilities not parseable", "Wiphy phy0\n\tBand 1:\n"},
        {"bl_radio_antenna_mask", "", "", {{"iw", R"(printf 'Wiphy phy0\n\tAvailable Antennas: TX 0x3 RX 0x3 \n')"}},
         ResultStatus::pass, "driver reports: Available Antennas: TX 0x3 RX 0x3",
         "Available Antennas: TX 0x3 RX 0x3"},
        {"bl_radio_antenna_mask", "", "", {{"iw", R"(printf 'Wiphy phy0\n')"}}, ResultStatus::warn,
         "no 'Available Antennas' line — driver may not expose it", std::nullopt},
        {"bl_rf_scan_returns", "", "", {{"iw", iw_then("BSS 02:00:00:00:00:01(on wlan0)\\n\\tBSS Load:\\nBSS 02:00:00:00:00:02\\n")}},
         ResultStatus::pass, "scan on wlan0 returned 3 BSSes", "3 BSSes visible"},
        {"bl_rf_scan_returns", "", "", {{"iw", iw_then("nothing here\\n")}}, ResultStatus::fail,
         "scan on wlan0 returned zero BSSes — radio may not be receiving", std::nullopt},
        {"bl_rf_scan_returns", "", "",
         {{"iw", R"(if [ "$*" = dev ]; then printf '\tInterface wlan0\n'; else echo 'command failed: Operation not permitted (-1)' >&2; exit 240; fi)"}},
         ResultStatus::fail, "scan failed: iw exited exit status: 240 — command failed: Operation not permitted (-1)",
         std::nullopt},
        {"bl_rf_scan_returns", "", "", {{"iw", "exit 1"}}, ResultStatus::fail, "iw dev failed", std::nullopt},
        {"bl_rf_noise_floor", "", "", {{"iw", iw_then("\\tnoise:\\t\\t\\t-85 dBm\\n")}}, ResultStatus::warn,
         "noise floor -85 dBm — above -85 dBm threshold", std::nullopt},
        {"bl_rf_noise_floor", "", "", {{"iw", iw_then("\\tnoise:\\t\\t\\t-86 dBm\\n")}}, ResultStatus::pass,
         "noise floor -86 dBm — healthy", std::nullopt},
        {"bl_rf_noise_floor", "", "", {{"iw", noise_then_number}}, ResultStatus::warn,
         "noise floor not reported by survey", "\tnoise:\t\t\tunknown\n\tnoise:\t\t\t-95 dBm\n"},
        {"bl_rf_noise_floor", "", "", {{"iw", "exit 0"}}, ResultStatus::fail, "no iface", std::nullopt},
        {"bl_rf_channel_utilization", "", "", {{"iw", survey(100, 39)}}, ResultStatus::pass,
         "channel utilization 39% — under 40%", std::nullopt},
        {"bl_rf_channel_utilization", "", "", {{"iw", survey(100, 40)}}, ResultStatus::warn,
         "channel utilization 40% — above 40% threshold, results may skew", std::nullopt},
        {"bl_rf_channel_utilization", "", "", {{"iw", survey(100, 0)}}, ResultStatus::pass,
         "channel utilization 0% — under 40%", std::nullopt},
        {"bl_rf_channel_utilization", "", "", {{"iw", survey(0, 0)}}, ResultStatus::warn,
         "utilization not parseable from survey", any_evidence},
        {"bl_rf_channel_utilization", "", "", {}, ResultStatus::skip, "no iface", std::nullopt},
        {"bl_rf_attenuator_responds", "", "", {}, ResultStatus::not_configured,
         "Programmable attenuator driver not implemented (Phase 3).", std::nullopt},
        {"bl_sta_create_vif", "", "", {{"id", R"(printf '0\n')"}}, ResultStatus::pass,
         "running as root — vif creation should succeed at test time", std::nullopt},
        {"bl_sta_create_vif", "", "", {{"id", R"(printf '1000\n')"}}, ResultStatus::warn,
         "running as uid 1000 — vif creation needs root (sudo)", std::nullopt},
        {"bl_sta_create_vif", "", "", {}, ResultStatus::warn, "couldn't determine uid", any_evidence},
        {"bl_sta_mac_programmable", "", "", {{"ip", R"(printf ' ip utility, iproute2-6.1.0\n')"}}, ResultStatus::pass,
         "iproute2 available: ip utility, iproute2-6.1.0", " ip utility, iproute2-6.1.0\n"},
        {"bl_sta_mac_programmable", "", "", {}, ResultStatus::fail, "iproute2 (ip) not found", any_evidence},
        {"bl_sta_wpa_supplicant", "", "", {{"wpa_supplicant", R"(printf 'wpa_supplicant v2.10\nCopyright\n'; exit 1)"}},
         ResultStatus::pass, "found: wpa_supplicant v2.10", "wpa_supplicant v2.10\nCopyright\n"},
        {"bl_sta_wpa_supplicant", "", "", {{"wpa_supplicant", R"(printf 'v2.10\n')"}}, ResultStatus::warn,
         "wpa_supplicant reported but couldn't parse version", "v2.10\n"},
        {"bl_sta_wpa_supplicant", "", "", {}, ResultStatus::fail, "wpa_supplicant not on PATH", std::nullopt},
        {"bl_sta_iw_version", "", "", {{"iw", R"(printf 'iw version 5.19\n')"}}, ResultStatus::pass,
         "iw: iw version 5.19", "iw version 5.19\n"},
        {"bl_sta_iw_version", "", "", {}, ResultStatus::fail, "iw not on PATH", std::nullopt},
        {"bl_traffic_iperf3", "", "", {{"iperf3", R"(printf 'iperf 3.12 (cJSON 1.7.15)\nLinux\n')"}},
         ResultStatus::pass, "found: iperf 3.12 (cJSON 1.7.15)", any_evidence},
        {"bl_traffic_iperf3", "", "", {{"iperf3", R"(printf 'version?\n')"}}, ResultStatus::warn,
         "iperf3 reported but version line missing", "version?\n"},
        {"bl_traffic_iperf3", "", "", {}, ResultStatus::fail,
         "iperf3 not on PATH — install from https://iperf.fr/iperf-download.php", std::nullopt},
        {"bl_traffic_capture_tools", "", "", {{"tcpdump", R"(printf 'tcpdump version 4.99.3\nlibpcap\n')"}},
         ResultStatus::pass, "tcpdump available: tcpdump version 4.99.3", "tcpdump version 4.99.3\nlibpcap\n"},
        {"bl_traffic_capture_tools", "", "",
         {{"tshark", "exit 0"}, {"dumpcap", R"(printf 'Dumpcap (Wireshark) 4.0.17\n' >&2; exit 1)"}},
         ResultStatus::pass, "dumpcap available: Dumpcap (Wireshark) 4.0.17", any_evidence},
        {"bl_traffic_capture_tools", "", "", {}, ResultStatus::warn,
         "no capture tool found (tshark / dumpcap / tcpdump) — monitor-card capture unavailable", std::nullopt},
        {"bl_traffic_lan_ping", "", "127.0.0.1", {{"ping", ping_replies("4.9 ms", "5.0ms", "5.2 ms")}},
         ResultStatus::warn, "ping 127.0.0.1: 5.0 ms avg over 3 replies", any_evidence},
        {"bl_traffic_lan_ping", "", "127.0.0.1", {{"ping", ping_replies("1.0 ms", "1.1 ms", "1.2 ms")}},
         ResultStatus::pass, "ping 127.0.0.1: 1.1 ms avg over 3 replies", any_evidence},
        {"bl_traffic_lan_ping", "", "127.0.0.1", {{"ping", ping_replies("30 ms", "31 ms", "29.5 ms")}},
         ResultStatus::fail, "ping 127.0.0.1: 30.2 ms avg over 3 replies", any_evidence},
        {"bl_traffic_lan_ping", "", "127.0.0.1", {{"ping", R"(printf 'PING 127.0.0.1\n')"}}, ResultStatus::fail,
         "ping 127.0.0.1 — no responses parsed", "PING 127.0.0.1\n"},
        {"bl_traffic_lan_ping", "", "127.0.0.1", {{"ping", R"(echo 'connect: Network is unreachable' >&2; exit 2)"}},
         ResultStatus::fail, "ping 127.0.0.1 failed", "ping exited exit status: 2 — connect: Network is unreachable"},
        {"bl_traffic_lan_iperf3", "", "", {}, ResultStatus::not_configured,
         "no LAN receiver configured yet (set console_agent_addr in this Agent's config.json and restart it)",
         std::nullopt},
        {"bl_ap_visible_in_scan", "", "", {{"iw", iw_then("")}}, ResultStatus::not_configured,
         "no target SSID configured (Setup view sets it)", std::nullopt},
        {"bl_ap_visible_in_scan", "lab", "", {{"iw", iw_then("BSS 02:00:00:00:00:01\\n\\tSSID: lab-5g\\n")}},
         ResultStatus::pass, "target SSID 'lab' visible in scan", std::nullopt},
        {"bl_ap_visible_in_scan", "lab", "", {{"iw", iw_then("BSS 02:00:00:00:00:01\\n\\tSSID: other\\n")}},
         ResultStatus::fail, "SSID 'lab' not seen in scan on wlan0", std::nullopt},
        {"bl_ap_visible_in_scan", "lab", "", {}, ResultStatus::fail, "no iface", std::nullopt},
        {"bl_ap_can_associate", "", "", {}, ResultStatus::not_configured, "no target SSID configured", std::nullopt},
        {"bl_ap_can_associate", "lab", "", {}, ResultStatus::skip,
         "Real STA association is Phase 2b — hardware-in-loop test on Linux rig.", std::nullopt},
        {"bl_ap_dhcp_lease", "lab", "", {}, ResultStatus::skip, "DHCP lease check follows association — Phase 2b.",
         std::nullopt},
        {"bl_ap_lan_pingable", "", "", {}, ResultStatus::skip, "Gateway ping follows DHCP — Phase 2b.", std::nullopt},
        {"bl_ap_rssi_baseline", "", "", {}, ResultStatus::skip, "RSSI baseline follows association — Phase 2b.",
         std::nullopt},
        {"bl_env_kernel_version", "", "", {{"uname", R"(printf '6.7.0-1-amd64\n')"}}, ResultStatus::pass,
         "kernel 6.7.0-1-amd64 — meets >= 6.7 requirement", "6.7.0-1-amd64\n"},
        {"bl_env_kernel_version", "", "", {{"uname", R"(printf '6.6.30\n')"}}, ResultStatus::fail,
         "kernel 6.6 — MT7925 Wi-Fi 7 support needs >= 6.7", "6.6.30\n"},
        {"bl_env_kernel_version", "", "", {{"uname", R"(printf '7.0\n')"}}, ResultStatus::pass,
         "kernel 7.0 — meets >= 6.7 requirement", any_evidence},
        {"bl_env_kernel_version", "", "", {{"uname", R"(printf '6\n')"}}, ResultStatus::warn,
         "kernel '6' — couldn't parse major.minor", any_evidence},
        {"bl_env_kernel_version", "", "", {{"uname", R"(printf '6.rc1\n')"}}, ResultStatus::warn,
         "kernel '6.rc1' — couldn't parse major.minor", any_evidence},
        {"bl_env_kernel_version", "", "", {}, ResultStatus::fail, "uname -r failed",
         "spawn uname failed: No such file or directory"},
        {"bl_env_regulatory_domain", "", "",
         {{"iw", R"(printf 'global\ncountry 00: DFS-UNSET\n\nphy#0 (self-managed)\ncountry DE: DFS-ETSI\n')"}},
         ResultStatus::fail, "regulatory domain is '00' — 6 GHz + high-power channels will be blocked", any_evidence},
        {"bl_env_regulatory_domain", "", "", {{"iw", R"(printf 'global\n  country DE: DFS-ETSI\n')"}},
         ResultStatus::pass, "regulatory domain: DE", any_evidence},
        {"bl_env_regulatory_domain", "", "", {{"iw", R"(printf 'global\n')"}}, ResultStatus::fail,
         "regulatory domain is '00' — 6 GHz + high-power channels will be blocked", "global\n"},
        {"BL_RADIO_PRIMARY_PRESENT", "", "", {{"iw", iw_two}}, ResultStatus::fail,
         "unknown baseline id: BL_RADIO_PRIMARY_PRESENT", std::nullopt},
        {"bl_env_kernel_version ", "", "", {}, ResultStatus::fail, "unknown baseline id: bl_env_kernel_version ",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.message);
        // Made anew for each row, so a script from the previous row cannot answer for a tool this
        // row leaves out.
        FakeTools tools;
        for (const auto& [tool, script] : c.tools) tools.give(tool, script);
        // Set for every row, blank values included, so nothing carries over from the row before.
        set_config(c.ssid, c.lan_receiver);
        const BaselineResult r = run(c.id);
        // The id comes back exactly as asked for, also when it is unknown. The last two rows show
        // that a change of case or a trailing blank is enough to make it unknown.
        EXPECT_EQ(r.test_id, c.id);
        // Comparing names instead of enum values makes a failure readable, and the std::string on
        // one side ensures that contents are compared.
        EXPECT_EQ(enum_name(r.status), std::string(enum_name(c.status)));
        EXPECT_EQ(r.message, c.message);
        // Other rows compare the optional as a whole, so an expected nullopt also demands that
        // there is no evidence.
        if (c.evidence == any_evidence)
            EXPECT_TRUE(r.evidence.has_value());
        else
            EXPECT_EQ(r.evidence, c.evidence);
    }
}

// Busy × 100 ÷ active is taken whole, however large the times; more busy than active time
// is over the limit like any other value.
TEST_F(BaselineChecks, ChannelUtilizationIsTheExactQuotient) {
    // Multiplying such times by 100 does not fit in 64 bits. In the first case 737869762948382065
    // × 100 is 2^66 + 36, which would wrap to 36 and pass as under 40 %.
    const std::string max = "18446744073709551615";  // the largest 64-bit time
    struct Case {
        // Kept as text because one case is 2^64, one more than a 64-bit integer holds; that time
        // counts as not parseable. The largest time is divisible by 5, so 40 % of it is a whole
        // number, and one millisecond less gives 39 because the fraction is dropped.
        std::string active, busy;
        ResultStatus status;
        std::string message;
    } cases[] = {
        {"1", "737869762948382065", ResultStatus::warn,
         "channel utilization 73786976294838206500% — above 40% threshold, results may skew"},
        {"1", max, ResultStatus::warn,
         "channel utilization 1844674407370955161500% — above 40% threshold, results may skew"},
        {max, max, ResultStatus::warn, "channel utilization 100% — above 40% threshold, results may skew"},
        {"100", "150", ResultStatus::warn, "channel utilization 150% — above 40% threshold, results may skew"},
        // 40 % of the largest time exactly, and one millisecond less
        {max, "7378697629483820646", ResultStatus::warn,
         "channel utilization 40% — above 40% threshold, results may skew"},
        {max, "7378697629483820645", ResultStatus::pass, "channel utilization 39% — under 40%"},
        {"3", "1", ResultStatus::pass, "channel utilization 33% — under 40%"},
        {"18446744073709551616", "1", ResultStatus::warn, "utilization not parseable from survey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy + " / " + c.active);
        FakeTools tools;
        // Written out here because survey() takes int and could not carry these times.
        tools.give("iw", iw_then("Survey data from wlan0\\n\\tchannel active time:\\t\\t" + c.active +
                                 " ms\\n\\tchannel busy time:\\t\\t" + c.busy + " ms\\n"));
        const BaselineResult r = run("bl_rf_channel_utilization");
        EXPECT_EQ(enum_name(r.status), std::string(enum_name(c.status)));
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(BaselineChecks, ChecksThatNeedNoToolRunNone) {
    FakeTools tools;
    // Every tool would succeed if called, so only the call log can show that a check started one.
    for (const char* tool : {"iw", "ip", "id", "ping", "iperf3", "uname"}) tools.give(tool, "exit 0");
    set_config("", "");
    for (const char* id : {"bl_ap_visible_in_scan", "bl_ap_can_associate", "bl_ap_dhcp_lease", "bl_ap_lan_pingable",
                           "bl_ap_rssi_baseline", "bl_rf_attenuator_responds", "bl_traffic_lan_iperf3"})
        (void)run(id);
    // With an SSID set the association check takes its other branch, which must not start a tool
    // either.
    set_config("lab", "");
    (void)run("bl_ap_can_associate");
    // The log covers all the runs above, so a single spawned tool would show up here.
    EXPECT_EQ(tools.calls(), "");
}

// A LAN receiver or default target that begins with "-" would be read by ping as options.
TEST_F(BaselineChecks, PingTargetThatLooksLikeAnOptionIsNeverPassedOn) {
    FakeTools tools;
    // A ping that got through would find good replies, so the fail expected below can only come
    // from the refusal of the target.
    tools.give("ping", ping_replies("1 ms", "1 ms", "1 ms"));
    // The bad value comes once from the environment and twice from the stored receiver. The first
    // and last cases also show that a refused receiver does not fall back to the usable default.
    struct {
        const char* lan_receiver;
        const char* default_target;
        const char* named;
    } cases[] = {{"-f", "127.0.0.1", "-f"}, {"", "-c9999", "-c9999"}, {"--help", "127.0.0.1", "--help"}};
    for (const auto& c : cases) {
        ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", c.default_target, 1);
        // An empty receiver makes the check take the default target that was just put in the
        // environment.
        set_config("", c.lan_receiver);
        const BaselineResult r = run("bl_traffic_lan_ping");
        EXPECT_EQ(r.status, ResultStatus::fail);
        EXPECT_EQ(r.message, std::string("ping ") + c.named + " failed");
        EXPECT_EQ(r.evidence, std::string("'") + c.named + "' is not a valid host address");
    }
    // The refusal comes before the spawn: ping was not started for any of the three.
    EXPECT_EQ(tools.calls(), "");
}

TEST_F(BaselineChecks, UnsetLanReceiverPingsTheDefaultTarget) {
    FakeTools tools;
    tools.give("ping", ping_replies("1.0 ms", "2.0 ms", "3.0 ms"));
    set_config("", "");
    const BaselineResult r = run("bl_traffic_lan_ping");
    // (1.0 + 2.0 + 3.0) ÷ 3 = 2.0, written with one decimal.
    EXPECT_EQ(r.message, "ping 127.0.0.1: 2.0 ms avg over 3 replies");
    // Three requests, each reply awaited for up to two seconds, with the target as the last
    // argument.
    EXPECT_EQ(tools.calls(), "ping -c 3 -W 2 127.0.0.1\n");
    // A stored receiver is used as it is, blanks included.
    set_config("", " 127.0.0.1");
    (void)run("bl_traffic_lan_ping");
    // The log keeps growing, so the first call appears again. The backslash is how the log writes
    // the leading blank, which reached ping as part of a single argument.
    EXPECT_EQ(tools.calls(), "ping -c 3 -W 2 127.0.0.1\nping -c 3 -W 2 \\ 127.0.0.1\n");
}

TEST_F(BaselineChecks, NoReceiverAndNoDefaultTargetIsNotConfigured) {
    FakeTools tools;
    tools.give("ping", ping_replies("1.0 ms", "2.0 ms", "3.0 ms"));
    set_config("", "");
    ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET");
    // The variable is looked up when the check runs, so unsetting it after SetUp is enough. Having
    // no target is a matter of configuration and not a failed check, and ping is not started.
    const BaselineResult r = run("bl_traffic_lan_ping");
    EXPECT_EQ(r.status, ResultStatus::not_configured);
    EXPECT_EQ(r.message, no_ping_target_text);
    EXPECT_EQ(tools.calls(), "");
}

// The window toolkit switches the process to the user's locale; messages keep a decimal point.
TEST_F(BaselineChecks, AverageWrittenWithAPointInACommaLocale) {
    const fs::path locales = make_temp_dir("rirazoduz-locale");
    const std::string build = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // Skips while the process locale and LOCPATH are still unchanged, so later tests are not
    // affected.
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    ::setenv("LOCPATH", locales.c_str(), 1);
    // LOCPATH has to be set first, as it tells the C library where to find the locale just built.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", 5.5);
    EXPECT_STREQ(comma, "5,5");  // the locale is really in force
    FakeTools tools;
    tools.give("ping", ping_replies("4.9 ms", "5.0 ms", "5.2 ms"));
    set_config("", "127.0.0.1");
    const BaselineResult r = run("bl_traffic_lan_ping");
    // The locale is put back before the result is compared, and before the directory that holds it
    // is removed, so a failed comparison cannot leave a decimal comma behind for later tests.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    fs::remove_all(locales);
    // (4.9 + 5.0 + 5.2) ÷ 3 = 5.03, which becomes "5.0" and not "5,0".
    EXPECT_EQ(r.message, "ping 127.0.0.1: 5.0 ms avg over 3 replies");
}

TEST_F(BaselineChecks, RealPingOfLoopback) {
    // Brings the system's own programs into reach for this test, so the reader meets the output of
    // a real ping.
    SystemPath system;
    // The second round has no receiver and reaches the same address through the default that SetUp
    // put in the environment.
    for (const char* receiver : {"127.0.0.1", ""}) {
        set_config("", receiver);
        const BaselineResult r = run("bl_traffic_lan_ping");
        EXPECT_EQ(r.status, ResultStatus::pass) << r.message << "\n" << r.evidence.value_or("");
        EXPECT_TRUE(r.message.starts_with("ping 127.0.0.1: ")) << r.message;
        EXPECT_TRUE(r.message.ends_with(" ms avg over 3 replies")) << r.message;
    }
}

TEST_F(BaselineChecks, RealIperf3Version) {
    SystemPath system;
    const BaselineResult r = run("bl_traffic_iperf3");
    EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
    // Only the major version is fixed, so the test holds for any iperf 3 release.
    EXPECT_TRUE(r.message.starts_with("found: iperf 3.")) << r.message;
}

TEST(PingTarget, TheEnvironmentHoldsTheDefault) {
    ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET");
    EXPECT_EQ(default_ping_target(), std::nullopt);
    ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "127.0.0.1", 1);
    EXPECT_EQ(default_ping_target(), "127.0.0.1");
    ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "", 1);
    // An empty variable counts as unset, not as an empty host name.
    EXPECT_EQ(default_ping_target(), std::nullopt);
    ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET");
    // Only a leading "-" makes a host unfit, because ping would take it for an option. "lan-rx"
    // has its hyphen inside and is accepted, and so is the empty string.
    const std::pair<const char*, bool> hosts[] = {{"127.0.0.1", true}, {"lan-rx", true}, {"::1", true},
                                                  {"-f", false},       {"--", false},    {"-", false},
                                                  {"", true}};
    for (const auto& [host, safe] : hosts) EXPECT_EQ(is_safe_ping_host(host), safe) << host;
}

TEST_F(BaselineChecks, ToolsAreCalledWithTheirArguments) {
    FakeTools tools;
    // iw names wlan0 and prints nothing else. The outcomes do not matter here, only the commands
    // issued.
    tools.give("iw", iw_then(""));
    (void)run("bl_rf_noise_floor");
    (void)run("bl_rf_scan_returns");
    (void)run("bl_env_regulatory_domain");
    // Noise floor and scan each ask for the interface name first and then use it, and the answer
    // is not kept from one check to the next. The regulatory domain needs no interface, so it
    // takes one call.
    EXPECT_EQ(tools.calls(), "iw dev\niw dev wlan0 survey dump\niw dev\niw dev wlan0 scan\niw reg get\n");
}

// The driver is the last component of the link target, with a trailing slash ignored. An empty
// target, or a name that is not valid UTF-8, gives "unknown".
TEST(BaselineDriver, NameFromLinkTarget) {
    const std::pair<std::string, std::string> cases[] = {
        {"../../../bus/pci/drivers/iwlwifi", "iwlwifi"},
        {"../../../../bus/pci/drivers/mt7925e/", "mt7925e"},
        {"ath12k_pci", "ath12k_pci"},
        {"../../drivers/bad\xff\xfe", "unknown"},
        {"", "unknown"},
    };
    for (const auto& [target, driver] : cases) EXPECT_EQ(driver_name_from_link(target), driver) << target;
}

// Text of up to 800 bytes is kept whole. Longer text is cut at 800 or at the start of the
// character that crosses that point, and an ellipsis is added. With 799 letters before "é" the cut
// falls back to 799. Empty text gives no evidence at all.
TEST(BaselineEvidence, ClampedAt800BytesOnACharacterBoundary) {
    const std::string a800(800, 'a');
    const std::string a799(799, 'a');
    struct {
        std::string text;
        std::optional<std::string> evidence;
    } cases[] = {
        {"", std::nullopt},
        {"x", "x"},
        {a800, a800},
        {a800 + "b", a800 + "…"},
        {a799 + "é", a799 + "…"},     // é takes bytes 799 and 800
        {a799 + "€x", a799 + "…"},    // € takes bytes 799 to 801
        {a800 + "€", a800 + "…"},
    };
    for (const auto& c : cases) {
        auto got = clamp_evidence(c.text);
        EXPECT_EQ(got, c.evidence) << c.text.size();
        // 800 bytes of text plus the three bytes of the ellipsis in UTF-8.
        if (got) { EXPECT_LE(got->size(), 803u); }
    }
}

TEST(BaselineReaders, InterfaceNames) {
    // Tabs or blanks may come before the keyword, and blanks and a carriage return after the name
    // are dropped. "Interfacex" does not count, since the keyword must end there. The names keep
    // their order.
    EXPECT_EQ(read_iw_dev("phy#0\n\tInterface wlan0\n\t\tifindex 3\n  Interface mon0  \r\nInterfacex\n").interface_names(),
              (std::vector<std::string>{"wlan0", "mon0"}));
    EXPECT_TRUE(read_iw_dev("").interface_names().empty());
}

TEST(BaselineReaders, PingTimes) {
    // At most one time is taken per line, so "time=1.5 time=9 ms" gives 1.5 alone. A blank after
    // "=" and a missing or repeated unit are tolerated, and text that is not a number is passed
    // over. The expected values are float literals because the comparison is exact.
    const std::pair<const char*, std::vector<float>> cases[] = {
        {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", {0.045f}},
        {"reply time=12ms\nreply time=3.5msms\n", {12.0f, 3.5f}},
        {"time= 7 ms", {7.0f}},
        {"time=abc ms\nno times\ntime=\n", {}},
        {"time=1.5 time=9 ms", {1.5f}},
        {"rtt min/avg/max/mdev = 0.040/0.050/0.060/0.008 ms", {}},
    };
    for (const auto& [text, times] : cases) EXPECT_EQ(ping_times(text), times) << text;
}

TEST(BaselineReaders, KernelMajorMinor) {
    // At most two numbers are returned. A piece that is not a plain number, or does not fit in 32
    // bits, is left out, so "v6.7" gives 7 alone and "99999999999.1" gives 1. The kernel check
    // needs two numbers, which is why "6.rc1" ends in a warning there.
    const std::pair<const char*, std::vector<std::uint32_t>> cases[] = {
        {"6.7.0-1-amd64", {6, 7}}, {"6.12-rc3", {6, 12}}, {"6", {6}},          {"6.rc1", {6}},
        {"v6.7", {7}},             {"99999999999.1", {1}}, {"", {}},            {"10.0.1.2", {10, 0}},
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(kernel_major_minor(text), numbers) << text;
}

class BaselineRunners : public ::testing::Test {
protected:
    Runtime runtime{2};
    FakeTools tools;
};

TEST_F(BaselineRunners, RunCmdOutcomes) {
    // Both streams carry text; on success stdout is returned and stderr is ignored.
    tools.give("tool_ok", R"(printf 'out\n'; printf 'err\n' >&2)");
    // Stdout holding only blanks counts as empty, so stderr is returned in its place.
    tools.give("tool_blank", R"(printf '  \n'; printf 'from stderr\n' >&2)");
    // An error quotes one line only. Stderr is empty here, so the line comes from stdout.
    tools.give("tool_exit3", R"(printf 'first\nsecond\n'; exit 3)");
    // The carriage return must not end up in the quoted line.
    tools.give("tool_crlf", R"(printf 'bad\r\nmore\n' >&2; exit 1)");
    // $$ is the shell itself, so the process ends by a signal and not with an exit status. It
    // wrote nothing, so the message stops after the dash.
    tools.give("tool_killed", "kill -9 $$");
    // The byte ff is not valid UTF-8 and comes back as the replacement character, EF BF BD. The
    // expected literal below is split in two because the compiler would otherwise read the "b" as
    // another hex digit.
    tools.give("tool_bytes", R"(printf 'a\xffb')");
    // exec makes sleep take the place of the shell, so ending the timed-out process leaves no
    // child running. The full path spares the script a lookup in PATH.
    tools.give("tool_slow", "exec /usr/bin/sleep 5");
    const std::pair<const char*, std::string> cases[] = {
        {"tool_ok", "out\n"},
        {"tool_blank", "from stderr\n"},
        {"tool_exit3", "error: tool_exit3 exited exit status: 3 — first"},
        {"tool_crlf", "error: tool_crlf exited exit status: 1 — bad"},
        {"tool_killed", "error: tool_killed exited signal: 9 (SIGKILL) — "},
        {"tool_bytes", "a\xEF\xBF\xBD" "b"},
        {"tool_missing", "error: spawn tool_missing failed: No such file or directory"},
        {"tool_slow", "error: tool_slow timed out after 1s"},
    };
    for (const auto& [program, expected] : cases) {
        // The limit of one second matters only to tool_slow, which would run for five.
        auto r = await_on(runtime, run_cmd(1s, program, {}));
        // Folds success and error into one string, so a table row can expect either.
        EXPECT_EQ(r ? r.value() : "error: " + r.error(), expected) << program;
    }
}

// Some tools print their version and still exit with a failure, so here the exit status does not
// decide. A program that cannot be started or runs too long is still an error.
TEST_F(BaselineRunners, RunVersionAcceptsAnyExitStatus) {
    tools.give("tool_exit2", R"(printf 'v1.2\n'; exit 2)");
    tools.give("tool_stderr", R"(printf 'v3 on stderr\n' >&2; exit 1)");
    // Longer than the limit run_version sets for itself; the caller passes none, and the message
    // does not state it.
    tools.give("tool_slow", "exec /usr/bin/sleep 10");
    const std::pair<const char*, std::string> cases[] = {
        {"tool_exit2", "v1.2\n"},
        {"tool_stderr", "v3 on stderr\n"},
        {"tool_missing", "error: spawn tool_missing failed: No such file or directory"},
        {"tool_slow", "error: tool_slow timed out"},
    };
    for (const auto& [program, expected] : cases) {
        auto r = await_on(runtime, run_version(program, {"-v"}));
        EXPECT_EQ(r ? r.value() : "error: " + r.error(), expected) << program;
    }
}

class BaselineStore : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("RIRAZODUZ_DEFAULT_PING_TARGET", "127.0.0.1", 1);
        Config cfg = loopback_config();
        // Cleared before the members are built, so the LAN ping check falls back to the default
        // target from the environment.
        cfg.console_agent_addr = "";
        state = baseline_members(cfg, runtime);
    }
    void TearDown() override { ::unsetenv("RIRAZODUZ_DEFAULT_PING_TARGET"); }

    // Reads the store back instead of relying on what the run functions returned.
    std::vector<BaselineResult> stored() { return await_on(runtime, baseline_results(state->baseline_results)); }

    Runtime runtime{2};
    std::shared_ptr<BaselineMembers> state;
    FakeTools tools;  // no tool at all: every check answers without touching the network
};

TEST_F(BaselineStore, RunOneStoresAndReplacesById) {
    EXPECT_TRUE(stored().empty());
    // Prints the number of calls logged so far as the minor version, so two runs of the same check
    // give different texts: 5.1, then 5.2. The call is logged before the script body runs, so the
    // first run already counts itself. The raw string needs its own delimiter because the script
    // contains a closing parenthesis followed by a quote.
    tools.give("iw", R"sh(printf 'iw version 5.%s\n' "$(/usr/bin/wc -l < "$RIRAZODUZ_FAKE_DIR/calls.log")")sh");
    auto unknown = await_on(runtime, baseline_run_one(baseline_of(*state), "nope"));
    EXPECT_EQ(unknown.message, "unknown baseline id: nope");
    auto first = await_on(runtime, baseline_run_one(baseline_of(*state), "bl_sta_iw_version"));
    auto second = await_on(runtime, baseline_run_one(baseline_of(*state), "bl_sta_iw_version"));
    EXPECT_EQ(first.message, "iw: iw version 5.1");
    EXPECT_EQ(second.message, "iw: iw version 5.2");
    auto all = stored();
    // Three runs leave two entries: the unknown id is stored like any other, and the second iw
    // result has replaced the first.
    ASSERT_EQ(all.size(), 2u);
    // Entries are told apart by id, so the test does not depend on the order of the store.
    for (const auto& r : all) {
        if (r.test_id == "nope") {
            EXPECT_EQ(r.status, ResultStatus::fail);
        } else {
            EXPECT_EQ(r.message, "iw: iw version 5.2");
        }
    }
}

TEST_F(BaselineStore, RunAllGivesEveryCheckInCatalogueOrder) {
    auto results = await_on(runtime, baseline_run_all(baseline_of(*state)));
    std::vector<std::string> ids;
    for (const auto& r : results) ids.push_back(r.test_id);
    // The returned list follows the catalogue, whatever order the checks finish in.
    EXPECT_EQ(ids, builtin_ids(TestSection::baseline));
    // A fatal check, because the fixed positions read below need a list of this length.
    ASSERT_EQ(results.size(), 24u);
    EXPECT_EQ(results[0].message, "iw dev failed — is iw installed?");
    // Found by its place in the catalogue, so adding a check before it moves this index.
    EXPECT_EQ(results[15].status, ResultStatus::not_configured);
    // Compared as sets, because only the returned list has to keep the catalogue order.
    std::set<std::string> stored_ids;
    for (const auto& r : stored()) stored_ids.insert(r.test_id);
    EXPECT_EQ(stored_ids, std::set<std::string>(ids.begin(), ids.end()));
}

TEST(BaselineJson, ResultWrittenInDeclarationOrderAndSortedForConsoles) {
    BaselineResult r{"bl_x", ResultStatus::not_configured, "m", std::nullopt, 12, 1700000000};
    // Compared as text because key order is part of what is tested. Evidence that is absent is
    // written as null, so the key is still there.
    EXPECT_EQ(json_text(record_to_json(r)),
              R"({"test_id":"bl_x","status":"not_configured","message":"m","evidence":null,"duration_ms":12,"ran_at":1700000000})");
    // The same record with its keys in alphabetical order; the values, the null included, stay
    // unchanged.
    EXPECT_EQ(json_text(with_sorted_keys(record_to_json(r))),
              R"({"duration_ms":12,"evidence":null,"message":"m","ran_at":1700000000,"status":"not_configured","test_id":"bl_x"})");
}

}  // namespace
