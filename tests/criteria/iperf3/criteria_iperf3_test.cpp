// The iperf3 tests against a real iperf3 server on 127.0.0.1:5201 inside the test's own
// network namespace: running, stopped and busy.
#include "../criteria_fixture.hpp"

namespace criteriatest {
namespace {

using namespace std::chrono_literals;

// Some socket listens on 127.0.0.1:5201 (read from the kernel's table, so the server is not
// disturbed by a probe connection).
bool tcp_table_has(const std::string& entry) {
    std::istringstream table(read_text("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line))
        if (line.find(entry) != std::string::npos) return true;
    return false;
}
bool iperf3_listening() { return tcp_table_has("0100007F:1451 00000000:0000 0A"); }
// A client's connection to the server is established.
bool iperf3_client_connected() { return tcp_table_has("0100007F:1451 01"); }

class CriteriaIperf3Tests : public CriteriaTest {
protected:
    std::unique_ptr<Background> start_server() {
        auto server = std::make_unique<Background>(std::vector<std::string>{"iperf3", "-s", "-B", "127.0.0.1"});
        EXPECT_TRUE(server->started());
        EXPECT_TRUE(eventually(iperf3_listening));
        return server;
    }
    CriteriaResult run(const char* id) { return await(run_criteria_test(state->config, id)); }

    std::shared_ptr<Members> state = state_with(config("127.0.0.1"));
};

TEST_F(CriteriaIperf3Tests, MeasuresUdpAndTcpOnLoopback) {
    auto server = start_server();

    CriteriaResult udp = run("udp_low_load");
    EXPECT_EQ(udp.status, ResultStatus::pass) << udp.message;
    EXPECT_TRUE(udp.message.starts_with("UDP 5M target \u2192 ")) << udp.message;
    ASSERT_EQ(udp.metrics.size(), 4u);
    EXPECT_EQ(udp.metrics["target_mbps"], 5);
    EXPECT_GT(udp.metrics["mbps"], 1);
    EXPECT_LT(udp.metrics["loss_pct"], 1);

    CriteriaResult tcp = run("tcp_goodput_ul");
    EXPECT_EQ(tcp.status, ResultStatus::pass) << tcp.message;
    ASSERT_EQ(tcp.metrics.size(), 4u);
    EXPECT_GT(tcp.metrics["recv_mbps"], 1);
    EXPECT_GT(tcp.metrics["sent_mbps"], 1);
    EXPECT_EQ(tcp.metrics["mbps"], tcp.metrics["recv_mbps"]);
    EXPECT_TRUE(tcp.message.ends_with(" retransmits)")) << tcp.message;
    EXPECT_FALSE(tcp.evidence);
}

// With several streams iperf3 repeats keys inside one object of its report; the run still
// reads as a measurement.
TEST_F(CriteriaIperf3Tests, MultiStreamGoodputOnLoopback) {
    auto server = start_server();
    CriteriaResult r = run("tcp_goodput_4sess_bidir");
    EXPECT_EQ(r.status, ResultStatus::pass) << r.message;
    EXPECT_GT(r.metrics["sent_mbps"], 1) << r.message;
    EXPECT_GT(r.metrics["recv_mbps"], 1) << r.message;
    EXPECT_TRUE(r.message.ends_with(" retransmits)")) << r.message;
}

TEST_F(CriteriaIperf3Tests, StoppedServerFailsEveryTest) {
    ASSERT_FALSE(iperf3_listening());
    const std::string refused = "unable to connect to server";
    struct Case {
        const char* id;
        const char* prefix;
    } cases[] = {
        {"udp_high_load", "iperf3 UDP failed: "},
        {"tcp_goodput_dl", "iperf3 TCP failed: "},
        {"rfc_frame_loss", "iperf3 failed: "},
        {"rfc_latency", "iperf3 failed: "},
        {"rfc_back_to_back", "iperf3 failed: "},
    };
    for (const auto& c : cases) {
        CriteriaResult r = run(c.id);
        EXPECT_EQ(r.status, ResultStatus::fail) << c.id << ": " << r.message;
        EXPECT_EQ(r.message.rfind(c.prefix + refused, 0), 0u) << c.id << ": " << r.message;
        EXPECT_TRUE(r.metrics.empty()) << c.id;
    }
    CriteriaResult sweep = run("udp_packet_size_sweep");
    EXPECT_EQ(sweep.status, ResultStatus::fail);
    EXPECT_TRUE(sweep.metrics.empty());
    ASSERT_TRUE(sweep.evidence);
    for (const char* size : {"64", "512", "1024", "1500"})
        EXPECT_NE(sweep.evidence->find(std::string("size=") + size + " FAILED: " + refused), std::string::npos)
            << *sweep.evidence;
}

TEST_F(CriteriaIperf3Tests, BusyServerIsARunError) {
    auto server = start_server();
    Background busy({"iperf3", "-c", "127.0.0.1", "-p", "5201", "-t", "60"});
    ASSERT_TRUE(busy.started());
    // The other client's connection comes first, so the server takes it and turns ours away.
    ASSERT_TRUE(eventually(iperf3_client_connected));
    CriteriaResult r = run("udp_medium_load");
    EXPECT_EQ(r.status, ResultStatus::fail);
    EXPECT_EQ(r.message.rfind("iperf3 UDP failed: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("busy"), std::string::npos) << r.message;
    EXPECT_TRUE(r.metrics.empty());
}

}  // namespace
}  // namespace criteriatest
