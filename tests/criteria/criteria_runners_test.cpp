// The tool runners and readers the criteria tests share.
#include "rig/radios.hpp"
#include "criteria_fixture.hpp"

namespace criteriatest {
namespace {

using namespace std::chrono_literals;

class CriteriaRunners : public CriteriaTest {};

TEST_F(CriteriaRunners, RunWithTimeoutKeepsOutputWhateverTheExitStatus) {
    auto r = await(run_with_timeout(5s, "sh", {"-c", "printf 'out\\377'; printf err >&2; exit 3"}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, "out\uFFFD");
    EXPECT_EQ(r->stderr_text, "err");
}

TEST_F(CriteriaRunners, RunWithTimeoutErrors) {
    auto missing = await(run_with_timeout(2s, "rirazoduz-no-such-tool", {}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "spawn rirazoduz-no-such-tool failed: No such file or directory");
    auto slow = await(run_with_timeout(1s, "sleep", {"30"}));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "sleep timed out after 1s");
}

TEST(CriteriaIperf3Output, WhichStreamIsReadAndHowItFails) {
    struct Case {
        const char* name;
        ToolOutput output;
        std::optional<std::string> error;  // none: a report
    } cases[] = {
        {"nothing at all", {"", ""}, "iperf3 produced no output"},
        {"blank output", {" \n\t", "\n"}, "iperf3 produced no output"},
        // a plain line on stdout makes stderr the chosen text, which is empty
        {"plain stdout, empty stderr", {"iperf 3.12\n", ""}, "iperf3 produced no output"},
        {"message only on stderr",
         {"", "iperf3: error - unable to connect to server - server may have stopped running or use a different "
              "port, firewall issue, etc.: Connection refused\nsecond line\n"},
         "iperf3 JSON parse: "},
        {"report on stdout", {"  {\"end\": {}}\n", "warning\n"}, std::nullopt},
        {"report on stderr", {"no json here", "{\"start\": {}}"}, std::nullopt},
        // iperf3 3.12 exits 0 with this when the server is down or busy
        {"iperf3's own error report",
         {"{\n\t\"start\": {},\n\t\"intervals\": [],\n\t\"end\": {},\n\t\"error\": \"unable to connect to server: "
          "Connection refused\"\n}\n",
          ""},
         "unable to connect to server: Connection refused"},
        {"error member that is not a text", {"{\"error\": {\"code\": 1}}", ""}, "{\"code\":1}"},
    };
    for (const auto& c : cases) {
        Result<Json> r = iperf3_report_from_output(c.output);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        if (std::string(*c.error).ends_with(": "))
            EXPECT_EQ(r.error().rfind(*c.error, 0), 0u) << c.name << ": " << r.error();
        else
            EXPECT_EQ(r.error(), *c.error) << c.name;
    }
    // The parse failure quotes the first 80 characters of the chosen text's first line.
    const std::string line = "\u00e9" + std::string(100, 'x');
    Result<Json> r = iperf3_report_from_output({"", line + "\nnext"});
    ASSERT_FALSE(r.ok());
    const std::string tail = " \u2014 output: " + line.substr(0, 2 + 79);
    EXPECT_TRUE(r.error().ends_with(tail)) << r.error();
}

TEST(CriteriaIperf3Number, ReadsOnlyNumbersAtTheEndOfThePath) {
    auto report = parse_json_strict(R"({"end": {"sum": {"bits_per_second": 12, "lost_percent": 0.5,
        "jitter_ms": "12", "packets": -3, "lost_packets": null}, "sum_sent": 7}})");
    ASSERT_TRUE(report.ok());
    struct Case {
        MetricPath path;
        std::optional<double> expected;
    } cases[] = {
        {{"end", "sum", "bits_per_second"}, 12.0},  {{"end", "sum", "lost_percent"}, 0.5},
        {{"end", "sum", "jitter_ms"}, std::nullopt}, {{"end", "sum", "packets"}, -3.0},
        {{"end", "sum", "lost_packets"}, std::nullopt}, {{"end", "sum_sent", "retransmits"}, std::nullopt},
        {{"end", "nope", "bits_per_second"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(iperf3_number(*report, c.path), c.expected) << c.path.b << "/" << c.path.c;
    EXPECT_EQ(iperf3_number(Json::array(), {"end", "sum", "packets"}), std::nullopt);
}

TEST(CriteriaPingTimes, OneTimePerReplyLine) {
    const std::string output =
        "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
        "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.042 ms\n"
        "64 bytes from 10.0.0.1: icmp_seq=2 ttl=64 time=12.5ms\n"
        "64 bytes from 10.0.0.1: icmp_seq=3 ttl=64 time<1 ms\n"
        "64 bytes from 10.0.0.1: icmp_seq=4 ttl=64 time=abc ms\n"
        "64 bytes from 10.0.0.1: icmp_seq=5 ttl=64 time=nan ms\n"
        "64 bytes from 10.0.0.1: icmp_seq=6 ttl=64 time=\n"
        "64 bytes from 10.0.0.1: icmp_seq=7 ttl=64 time=3msms time=9 ms\n"
        "\n"
        "--- 127.0.0.1 ping statistics ---\n"
        "3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n"
        "rtt min/avg/max/mdev = 0.042/0.050/0.061/0.008 ms\n";
    EXPECT_EQ(parse_ping_times(output), (std::vector<double>{0.042, 12.5, 0.5, 3.0}));
}

TEST(CriteriaConfigText, OptionalText) {
    EXPECT_EQ(optional_text(""), std::nullopt);
    EXPECT_EQ(optional_text(" "), std::optional<std::string>(" "));
}

TEST(CriteriaIwDev, PhyName) {
    struct Case {
        const char* output;
        const char* phy;
    } cases[] = {
        {"phy#1\n\tInterface wlp3s0\n", "phy1"},
        {"  phy#12  \nphy#3\n", "phy12"},
        {"\tInterface wlp3s0\n", "phy0"},
        {"", "phy0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_iw_dev(c.output).first_phy(), c.phy) << c.output;
}

TEST_F(CriteriaRunners, AssociationPrerequisites) {
    fake_station_rig();
    // No SSID: not configured, before anything runs, even as non-root.
    fake("id", "echo 1000");
    auto first = await(association_prereqs("basic_dhcp", config("", "")));
    ASSERT_TRUE(std::holds_alternative<CriteriaResult>(first));
    EXPECT_EQ(std::get<CriteriaResult>(first).status, ResultStatus::not_configured);
    EXPECT_EQ(std::get<CriteriaResult>(first).message, "no target SSID configured (Setup view)");
    EXPECT_EQ(calls(), "");

    auto not_root = await(association_prereqs("basic_dhcp", config("", "lab")));
    ASSERT_TRUE(std::holds_alternative<CriteriaResult>(not_root));
    EXPECT_EQ(std::get<CriteriaResult>(not_root).status, ResultStatus::skip);
    EXPECT_EQ(std::get<CriteriaResult>(not_root).message, "not running as root \u2014 real STA association needs sudo");
    EXPECT_FALSE(called_tool("iw"));

    fake("id", "echo 0");
    auto ok = await(association_prereqs("basic_dhcp", config("", " lab ")));
    ASSERT_TRUE(std::holds_alternative<AssociationTarget>(ok));
    EXPECT_EQ(std::get<AssociationTarget>(ok).phy, "phy1");
    EXPECT_EQ(std::get<AssociationTarget>(ok).ssid, " lab ");

    // Without iw on the system the radio is phy0.
    std::filesystem::remove(fake_dir / "bin" / "iw");
    ::setenv("PATH", (fake_dir / "bin").c_str(), 1);
    auto no_iw = await(association_prereqs("basic_dhcp", config("", "lab")));
    ASSERT_TRUE(std::holds_alternative<AssociationTarget>(no_iw));
    EXPECT_EQ(std::get<AssociationTarget>(no_iw).phy, "phy0");
}

}  // namespace
}  // namespace criteriatest
