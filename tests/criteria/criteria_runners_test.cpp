// The tool runners and readers the criteria tests share.
#include "rig/radios.hpp"
#include "criteria_fixture.hpp"

namespace criteriatest {
namespace {

using namespace std::chrono_literals;

// Checks the shared pieces under the criteria tests: running a tool with a time limit, choosing
// and parsing iperf3's report, repeating a run against a busy server, reading ping and iw output,
// and the conditions for an association. The parsers are given fixed texts and need no fixture.
// The runner cases start real shell programs or scripted fakes, and judge them by the returned
// value, by the calls the fakes logged, or by time stamps a fake wrote.
class CriteriaRunners : public CriteriaTest {};

TEST_F(CriteriaRunners, RunWithTimeoutKeepsOutputWhateverTheExitStatus) {
    // The shell's printf turns \377 into the single byte 0xFF, which is not valid UTF-8 and must
    // come back as U+FFFD. Exit status 3 does not make the result an error; callers judge the
    // output instead.
    auto r = await(run_with_timeout(5s, "sh", {"-c", "printf 'out\\377'; printf err >&2; exit 3"}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, "out\uFFFD");
    EXPECT_EQ(r->stderr_text, "err");
}

TEST_F(CriteriaRunners, RunWithTimeoutErrors) {
    // A program that cannot be started is an error, distinct from one that ran and printed
    // nothing.
    auto missing = await(run_with_timeout(2s, "rirazoduz-no-such-tool", {}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "spawn rirazoduz-no-such-tool failed: No such file or directory");
    // The sleep is far longer than the limit, so only the time-out can end this run.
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
        // several streams: iperf3 repeats the socket buffer keys in one object
        {"keys repeated per stream",
         {"{\"start\": {\"sock_bufsize\": 0, \"sndbuf_actual\": 16384, \"sock_bufsize\": 0, "
          "\"sndbuf_actual\": 16384}, \"end\": {}}",
          ""},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Result<Json> r = iperf3_report_from_output(c.output);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        // An expected text ending in ": " is only a prefix, because the parser's own wording
        // follows it. Other texts must match to the last character.
        if (std::string(*c.error).ends_with(": "))
            EXPECT_EQ(r.error().rfind(*c.error, 0), 0u) << c.name << ": " << r.error();
        else
            EXPECT_EQ(r.error(), *c.error) << c.name;
    }
    // The parse failure quotes the first 80 characters of the chosen text's first line.
    const std::string line = "\u00e9" + std::string(100, 'x');
    // With stdout empty, stderr is the chosen text. Its second line must not appear in the quote.
    Result<Json> r = iperf3_report_from_output({"", line + "\nnext"});
    ASSERT_FALSE(r.ok());
    // The quote counts characters, not bytes: the first character takes two bytes and the next 79
    // take one each, so 80 characters are 81 bytes.
    const std::string tail = " \u2014 output: " + line.substr(0, 2 + 79);
    EXPECT_TRUE(r.error().ends_with(tail)) << r.error();
}

// A server busy with another client is asked again after 250 ms, 500 ms, 1 s and 1.25 s;
// any other failure ends the run at once.
TEST_F(CriteriaRunners, Iperf3AsksABusyServerAgain) {
    use_fakes({"iperf3"});
    const std::string busy_report =
        R"({"start": {}, "intervals": [], "end": {}, "error": "the server is busy running a test. try again later"})";
    // Only the full busy message, with its "try again later", leads to another run. The shorter
    // text in the table counts as a final failure after one call.
    struct Case {
        int busy_answers;                 // before the answer below
        std::string answer;               // printed once the server is no longer busy
        std::size_t calls;                // iperf3 runs in all
        std::optional<std::string> error; // none: the report
    } cases[] = {
        {0, R"({"end": {"sum_sent": {"bits_per_second": 5e6}}})", 1, std::nullopt},
        {2, R"({"end": {"sum_sent": {"bits_per_second": 5e6}}})", 3, std::nullopt},
        {4, R"({"end": {"sum_sent": {"bits_per_second": 5e6}}})", 5, std::nullopt},
        {5, "", 5, "the server is busy running a test. try again later"},
        {0, R"({"error": "unable to connect to server: Connection refused"})", 1,
         "unable to connect to server: Connection refused"},
        {0, R"({"error": "the server is busy running a test"})", 1, "the server is busy running a test"},
        {1, "{not json", 2, "iperf3 JSON parse: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.busy_answers) + " busy, then " + c.answer);
        const fs::path times = fake_dir / "times";
        // The fake counts its runs by the lines in this file, so each case has to start without
        // it.
        fs::remove(times);
        // Each run first appends its time in nanoseconds, then compares the line count with the
        // busy answers wanted. With 2 busy answers, runs 1 and 2 see counts 1 and 2 and report
        // busy; run 3 sees 3 and prints the answer.
        fake("iperf3", "date +%s%N >>'" + times.string() + "'\n"
                       "if [ \"$(wc -l <'" + times.string() + "')\" -le " + std::to_string(c.busy_answers) +
                       " ]; then echo '" + busy_report + "'; exit 1; fi\n"
                       "echo '" + c.answer + "'");
        // Five busy answers use up all the attempts: four waits, 3 seconds in sum, and the fifth
        // report is returned as the error.
        const Result<Json> r = await(run_iperf3(5s, "127.0.0.1", 5201, {"-t", "1"}));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().rfind(*c.error, 0), 0u) << r.error();
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        std::vector<long long> at;
        std::istringstream lines(read_text(times));
        for (long long ns = 0; lines >> ns;) at.push_back(ns);
        // Stops the case on a wrong count, which also keeps the index below within the four waits,
        // since the table expects at most five calls.
        ASSERT_EQ(at.size(), c.calls);
        const long long least_wait_ms[] = {250, 500, 1000, 1250};
        // Only the shortest allowed gap is checked, because starting the fake adds time of its own
        // and a slow machine must not fail the test.
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GE((at[i] - at[i - 1]) / 1'000'000, least_wait_ms[i - 1]) << "before run " << i + 1;
    }
}

TEST(CriteriaIperf3Number, ReadsOnlyNumbersAtTheEndOfThePath) {
    // Holds the shapes that must not be read as numbers: a number in quotes, a null, and a plain 7
    // where the path expects an object to descend into.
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
    // The label leaves out the first key because it is "end" in every row.
    for (const auto& c : cases) EXPECT_EQ(iperf3_number(*report, c.path), c.expected) << c.path.b << "/" << c.path.c;
    // A report whose top level is not an object gives no value instead of throwing.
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
    // Replies 1 and 2 give their times, with or without a space before the unit. "time<1" counts
    // as 0.5, half its bound. The texts abc, nan and the empty one are dropped, and reply 7 gives
    // only its first time, 3. The summary's "time 2003ms" has no "=" and is no reply.
    EXPECT_EQ(parse_ping_times(output), (std::vector<double>{0.042, 12.5, 0.5, 3.0}));
}

TEST(CriteriaConfigText, OptionalText) {
    // Only a truly empty text means "not set"; a single blank is kept as a value.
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
    // The first phy line wins, with blanks around it and the "#" removed, so "phy#12" before
    // "phy#3" gives phy12. Without such a line the answer falls back to phy0.
    for (const auto& c : cases) EXPECT_EQ(read_iw_dev(c.output).first_phy(), c.phy) << c.output;
}

TEST_F(CriteriaRunners, AssociationPrerequisites) {
    fake_station_rig();
    // No SSID: not configured, before anything runs, even as non-root.
    fake("id", "echo 1000");
    // Fixes the order of the checks: both the SSID and root are missing, and the SSID is the one
    // reported. The empty call log shows that not even id was started.
    auto first = await(association_prereqs("basic_dhcp", config("", "")));
    ASSERT_TRUE(std::holds_alternative<CriteriaResult>(first));
    EXPECT_EQ(std::get<CriteriaResult>(first).status, ResultStatus::not_configured);
    EXPECT_EQ(std::get<CriteriaResult>(first).message, "no target SSID configured (Setup view)");
    EXPECT_EQ(calls(), "");

    auto not_root = await(association_prereqs("basic_dhcp", config("", "lab")));
    ASSERT_TRUE(std::holds_alternative<CriteriaResult>(not_root));
    EXPECT_EQ(std::get<CriteriaResult>(not_root).status, ResultStatus::skip);
    EXPECT_EQ(std::get<CriteriaResult>(not_root).message, "not running as root \u2014 real STA association needs sudo");
    // Root is settled before the radio is looked up, so a refused run never reaches iw.
    EXPECT_FALSE(called_tool("iw"));

    fake("id", "echo 0");
    // Blanks around the SSID are kept, since they can be part of a network's name.
    auto ok = await(association_prereqs("basic_dhcp", config("", " lab ")));
    ASSERT_TRUE(std::holds_alternative<AssociationTarget>(ok));
    EXPECT_EQ(std::get<AssociationTarget>(ok).phy, "phy1");
    EXPECT_EQ(std::get<AssociationTarget>(ok).ssid, " lab ");

    // Without iw on the system the radio is phy0.
    std::filesystem::remove(fake_dir / "bin" / "iw");
    ::setenv("PATH", (fake_dir / "bin").c_str(), 1);
    // With PATH reduced to the fake directory and its iw wrapper removed, a real iw elsewhere
    // cannot be found either. The missing tool is not an error here; the default radio is used.
    // SetUp restores PATH for the next test.
    auto no_iw = await(association_prereqs("basic_dhcp", config("", "lab")));
    ASSERT_TRUE(std::holds_alternative<AssociationTarget>(no_iw));
    EXPECT_EQ(std::get<AssociationTarget>(no_iw).phy, "phy0");
}

}  // namespace
}  // namespace criteriatest
