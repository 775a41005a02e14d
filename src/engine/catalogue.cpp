/*
 * Builds the catalogue of built-in tests as a flat vector of plain records, made afresh on each
 * call with no shared state. builtin_tests runs five add_ functions in turn; each appends one
 * section through an entry helper that fills the fields the section uses and leaves the rest at
 * BuiltinTest's defaults. The order of the push_back calls is therefore the order of the result,
 * and builtin_ids keeps it when it filters by section. Limits quoted in the descriptions are text
 * for the reader: nothing here runs a test or enforces them.
 */
#include "engine/catalogue.hpp"

#include <initializer_list>

namespace {

using Tags = std::initializer_list<const char*>;

// Copies the literals into owned strings, so the result outlives the initializer list, whose array
// lasts only as long as the call that wrote it. The braces pick the iterator-range constructor,
// because the two pointers cannot convert to std::string; an empty list gives an empty vector.
std::vector<std::string> tag_list(Tags tags) { return {tags.begin(), tags.end()}; }

// Fills a readiness check. The first three parameters share a type, so swapping id, name and
// description would compile without complaint; the pointers must not be null, as each is assigned
// to a string.
BuiltinTest baseline_entry(const char* id, const char* name, const char* description, BaselineCategory category,
                           bool required, SetupRequirement setup, std::uint32_t duration_secs) {
    BuiltinTest t;
    t.id = id;
    t.name = name;
    t.description = description;
    t.section = TestSection::baseline;
    t.baseline_category = category;
    t.baseline_required = required;
    t.setup = setup;
    // No entry in the catalogue asks for less than wifi5, so fixing it here puts baseline checks
    // at the lowest minimum in use.
    t.min_gen = WifiGeneration::wifi5;
    t.duration_secs = duration_secs;
    // Every baseline check carries this one tag; finer grouping comes from baseline_category.
    t.tags = {"baseline"};
    return t;
}

// Fills a criteria test. Unlike the baseline and general helpers it takes the minimum generation
// from the caller, since the latency probe needs a newer one than the rest of the section.
BuiltinTest criteria_entry(const char* id, const char* name, const char* description, CriteriaCategory category,
                           std::string criteria_ref, SetupRequirement setup, WifiGeneration min_gen,
                           std::uint32_t duration_secs, Tags tags) {
    BuiltinTest t;
    t.id = id;
    t.name = name;
    t.description = description;
    t.section = TestSection::criteria;
    t.criteria_category = category;
    // criteria_ref arrives by value because one caller passes a string built at run time while the
    // others pass literals; moving it avoids a second copy.
    t.criteria_ref = std::move(criteria_ref);
    t.setup = setup;
    t.min_gen = min_gen;
    t.duration_secs = duration_secs;
    t.tags = tag_list(tags);
    return t;
}

// Fills a general test, the plainest kind: it has no category, program or reference, so those
// fields keep their defaults and code reading them should look at section first.
BuiltinTest general_entry(const char* id, const char* name, const char* description, SetupRequirement setup,
                          std::uint32_t duration_secs, Tags tags) {
    BuiltinTest t;
    t.id = id;
    t.name = name;
    t.description = description;
    t.section = TestSection::general;
    t.setup = setup;
    t.min_gen = WifiGeneration::wifi5;
    t.duration_secs = duration_secs;
    t.tags = tag_list(tags);
    return t;
}

// Fills a certification-style test. wfa_program and min_gen are separate arguments and need not
// match: the vantage and wpa3 entries, for instance, run from wifi5 upward.
BuiltinTest wfa_entry(const char* id, const char* name, const char* description, WfaProgram program,
                      const char* wfa_ref, WfaCoverage coverage, SetupRequirement setup, WifiGeneration min_gen,
                      std::uint32_t duration_secs, Tags tags) {
    BuiltinTest t;
    t.id = id;
    t.name = name;
    t.description = description;
    t.section = TestSection::wfa;
    t.wfa_program = program;
    t.wfa_ref = wfa_ref;
    t.coverage = coverage;
    t.setup = setup;
    t.min_gen = min_gen;
    t.duration_secs = duration_secs;
    t.tags = tag_list(tags);
    return t;
}

// Fills a draft-standard test. Program, coverage and minimum generation are the same for the whole
// section, so they are set here and callers cannot vary them.
BuiltinTest wifi8_entry(const char* id, const char* name, const char* description, Wifi8Category category,
                        const char* spec_ref, SetupRequirement setup, std::uint32_t duration_secs, Tags tags) {
    BuiltinTest t;
    t.id = id;
    t.name = name;
    t.description = description;
    t.section = TestSection::wifi8;
    // These entries also carry a WFA program and coverage although their section is wifi8, so
    // selecting by wfa_program and selecting by section give different sets. wfa_ref is left at
    // its default; the reference goes into spec_ref.
    t.wfa_program = WfaProgram::wifi8_preview;
    t.coverage = WfaCoverage::functional;
    t.wifi8_category = category;
    t.spec_ref = spec_ref;
    t.setup = setup;
    t.min_gen = WifiGeneration::wifi8;
    t.duration_secs = duration_secs;
    t.tags = tag_list(tags);
    // The common tags are appended after the caller's, so {"power", "twt", "doze"} ends as power,
    // twt, doze, wifi8, draft. Callers leave both out, or they would appear twice.
    t.tags.push_back("wifi8");
    t.tags.push_back("draft");
    return t;
}

// Appends 24 checks grouped by category, 19 of them required. The order goes from the radio
// outward to the access point, with the host environment last. Their durations add up to 194
// seconds if run one after another.
void add_baseline(std::vector<BuiltinTest>& out) {
    using enum BaselineCategory;
    using enum SetupRequirement;
    out.push_back(baseline_entry("bl_radio_primary_present", "Primary radio detected",
                                 "Primary Wi-Fi radio is bound and visible to the OS (nl80211 `iw dev` returns it).",
                                 radio, true, both, 5));
    out.push_back(baseline_entry(
        "bl_radio_primary_driver", "Primary radio driver loaded",
        "Expected driver (e.g. mt7925e, ath12k) is loaded and the radio is in a usable state.", radio, true, both, 5));
    out.push_back(baseline_entry("bl_radio_capabilities", "Radio capabilities enumerated",
                                 "Bands, MIMO chains, max channel width, and MLO support all report from the driver.",
                                 radio, true, both, 5));
    // The mask has one bit per antenna chain: two chains give binary 11, which is 0x3, and four
    // would give 0xF.
    out.push_back(baseline_entry(
        "bl_radio_antenna_mask", "Antenna mask matches configuration",
        "TX/RX antenna mask matches the configured MIMO stream count (e.g. 2x2 → 0x3).", radio, true, both, 5));
    // Not required, because the monitor card is an optional second radio. It has twice the time of
    // the other radio checks.
    out.push_back(baseline_entry("bl_radio_monitor_present", "Monitor / sniffer radio detected",
                                 "Optional monitor card is present and can enter monitor mode.", radio, false, both,
                                 10));
    out.push_back(baseline_entry(
        "bl_rf_scan_returns", "Scan returns beacons",
        "Active scan finds at least one AP on the target band — the radio is actually receiving.", rf_path, true,
        both, 15));
    // dBm values are negative here, so "below" means further from zero: -92 dBm meets the limit
    // and -80 dBm does not.
    out.push_back(baseline_entry("bl_rf_noise_floor", "Noise floor within range",
                                 "Measured noise floor is below -85 dBm on the target channel.", rf_path, true, both,
                                 10));
    // Over-the-air only, since traffic from other networks is what it measures and a cabled path
    // is meant to keep that out.
    out.push_back(baseline_entry("bl_rf_channel_utilization", "Channel utilization below ceiling",
                                 "Configured channel is under 40% utilization from third-party BSSes.", rf_path, false,
                                 ota_only, 15));
    // The attenuator sits in the cabled path, so this check applies to the wired setup alone, and
    // it is optional because a rig may have none.
    out.push_back(baseline_entry(
        "bl_rf_attenuator_responds", "Programmable attenuator responds",
        "USB-controlled attenuator (if wired-RF + configured) responds to set/get commands.", rf_path, false,
        wired_only, 5));
    out.push_back(baseline_entry(
        "bl_sta_create_vif", "Can create virtual STA interface",
        "`iw dev <phy> interface add sta_test type station` succeeds; interface can be brought up.", station_setup,
        true, both, 10));
    // The first octet 02 sets the locally administered bit and leaves the lowest bit clear, so the
    // address stays a unicast one. An odd first octet such as 03 would make it a group address,
    // which a station cannot use as its own.
    out.push_back(baseline_entry("bl_sta_mac_programmable", "MAC address programmable",
                                 "Locally-administered MACs (02:xx:...) accepted by the driver.", station_setup, true,
                                 both, 5));
    // Version parts compare as whole numbers: 2.10 is newer than 2.9, although it would be the
    // smaller of the two when read as a decimal.
    out.push_back(baseline_entry("bl_sta_wpa_supplicant", "wpa_supplicant available",
                                 "`wpa_supplicant` binary present + version >= 2.10 (needed for SAE / MLO).",
                                 station_setup, true, both, 5));
    out.push_back(baseline_entry(
        "bl_sta_iw_version", "iw / iproute2 version sufficient",
        "`iw` version supports required commands (per-link stats, EHT capabilities).", station_setup, true, both, 5));
    out.push_back(baseline_entry("bl_traffic_iperf3", "iperf3 installed", "`iperf3` binary present + version >= 3.9.",
                                 traffic, true, both, 5));
    // This target and the next entry's are the same LAN receiver, probed at different layers: ICMP
    // here, a TCP connection there. One can succeed while a firewall blocks the other.
    out.push_back(baseline_entry("bl_traffic_lan_ping", "LAN receiver reachable",
                                 "Configured LAN receiver responds to ICMP within 5 ms.", traffic, true, both, 10));
    out.push_back(baseline_entry("bl_traffic_lan_iperf3", "LAN receiver iperf3 -s reachable",
                                 "iperf3 server on LAN receiver accepts a control connection on port 5201.", traffic,
                                 true, both, 10));
    // Not required, as tests that do not use the monitor card can go ahead without a capture tool.
    out.push_back(baseline_entry(
        "bl_traffic_capture_tools", "tshark / tcpdump available",
        "At least one of tshark / tcpdump is present for monitor-card capture during tests.", traffic, false, both, 5));
    // The limit is looser than in the RSSI baseline entry below. A reading of -72 dBm satisfies
    // -75 here but misses the -70 asked of an associated station.
    out.push_back(baseline_entry("bl_ap_visible_in_scan", "Target AP visible in scan",
                                 "Configured target SSID visible on the configured band with RSSI > -75 dBm.",
                                 ap_reach, true, both, 15));
    // The next two entries build on this one: a lease needs an association, and pinging the
    // gateway needs a lease. Keep the three in this order so that the first failure points at the
    // cause.
    out.push_back(baseline_entry("bl_ap_can_associate", "Single STA can associate",
                                 "One virtual STA completes association + 4-way handshake within 5 s.", ap_reach, true,
                                 both, 15));
    // The 15 seconds allotted leave 5 beyond the 10 in which the lease must arrive.
    out.push_back(baseline_entry("bl_ap_dhcp_lease", "DHCP lease acquired",
                                 "Associated STA gets a DHCPv4 lease within 10 s.", ap_reach, true, both, 15));
    out.push_back(baseline_entry("bl_ap_lan_pingable", "AP LAN gateway pingable",
                                 "STA can ping the AP's gateway IP after DHCP.", ap_reach, true, both, 10));
    // Attenuator loss subtracts directly from the received level, so the figure is only comparable
    // at 0 dB: with 20 dB dialled in, a healthy -50 dBm would read -70.
    out.push_back(baseline_entry(
        "bl_ap_rssi_baseline", "RSSI baseline healthy",
        "Associated RSSI > -70 dBm at attenuator 0 dB (indicates cable + antenna path intact).", ap_reach, false, both,
        5));
    // Kernel versions also compare part by part, so 6.10 satisfies a minimum of 6.7.
    out.push_back(baseline_entry("bl_env_kernel_version", "Kernel version sufficient",
                                 "Linux kernel >= 6.7 (required for mt7925e Wi-Fi 7 MLO); ideally 6.8+.", environment,
                                 true, both, 2));
    // 00 is the world domain, the restrictive fallback that applies when no country is set.
    out.push_back(baseline_entry(
        "bl_env_regulatory_domain", "Regulatory domain set",
        "`iw reg get` reports a non-`00` country code (else 6 GHz + high-power channels blocked).", environment, true,
        both, 2));
}

// Appends 36 tests, ordered by category from basic checks to compatibility. All but the latency
// probe accept wifi5. The roaming tests and one compatibility test need the over-the-air setup,
// and the four range tests need the wired one.
void add_criteria(std::vector<BuiltinTest>& out) {
    using enum CriteriaCategory;
    using enum SetupRequirement;
    using enum WifiGeneration;
    // Built at run time because the library name comes from a shared constant; the text then
    // follows that constant when it changes.
    const std::string probe_ref = "RirazOduz HDR probe (" + std::string(probe_histogram_library) + ")";
    // Comes first because most later tests need an associated station; a failure here explains
    // many failures further down.
    out.push_back(criteria_entry("basic_association", "Association Test",
                                 "Virtual stations associate with the target AP; measures association success and "
                                 "time to associate.",
                                 basic, "IEEE P802.11.2 · IxChariot", both, wifi5, 30, {"basic", "association"}));
    // Twice the time of the association test, as it also covers the key exchange and the cases
    // with wrong or missing keys.
    out.push_back(criteria_entry("basic_authentication", "Authentication Test",
                                 "Stations complete authentication and the 4-way handshake with the configured "
                                 "credentials; wrong or missing keys are reported.",
                                 basic, "IEEE P802.11.2", both, wifi5, 60, {"basic", "auth"}));
    out.push_back(criteria_entry("basic_dhcp", "DHCP Test",
                                 "An associated station obtains a DHCPv4 lease; measures the time to lease.", basic,
                                 "IxChariot · Spirent Octobox", both, wifi5, 30, {"basic", "dhcp"}));
    // 200 packets per second for 5 seconds make 1,000 samples, so p99.9 rests on about one packet
    // and is only a rough hint. The 8 seconds of duration leave 3 for setup and late replies. It
    // is the one criteria test with a wifi6 minimum.
    out.push_back(criteria_entry(
        "basic_probe_latency", "HDR Latency Probe (Console→Agent)",
        "Console-side UDP probe against the Agent's echo port (WS port + 1). Sends timestamped packets at 200 pps for "
        "5 s, captures RTT into an HDR histogram, reports p50 / p95 / p99 / p99.9 and loss. Measures the actual "
        "over-the-air RTT when Console and Agent are on opposite sides of the AP under test. Backs the Wi-Fi 8 UHR "
        "Reliability KPI tests.",
        basic, probe_ref, both, wifi6, 8, {"latency", "hdr", "p95", "p99"}));
    // Link rate is the PHY signalling rate, which goodput stays well below because of airtime
    // overhead. A good result here does not replace the throughput tests.
    out.push_back(criteria_entry("basic_link_rate", "Link Rate Test",
                                 "Reads the negotiated PHY link rate of an associated station and compares it with "
                                 "what the band and width allow.",
                                 basic, "SmallNetBuilder methodology · Veriwave", both, wifi5, 30,
                                 {"basic", "link-rate"}));
    out.push_back(criteria_entry("basic_ping_rtt", "Ping / Round-Trip Test",
                                 "ICMP round-trip time and loss from the rig to the LAN receiver through the AP.",
                                 basic, "RFC 2544 · IxChariot", both, wifi5, 60, {"basic", "rtt"}));
    // Directions are named from the access point's side: downlink runs toward the station and
    // uplink away from it. The same convention holds for the later tests.
    out.push_back(criteria_entry("tcp_goodput_dl", "TCP Goodput — Downlink",
                                 "Single-stream TCP goodput from the LAN receiver to the station.", tcp_goodput,
                                 "Veriwave WaveBlade · IxChariot", both, wifi5, 90, {"tcp", "goodput", "downlink"}));
    out.push_back(criteria_entry("tcp_goodput_ul", "TCP Goodput — Uplink",
                                 "Single-stream TCP goodput from the station to the LAN receiver.", tcp_goodput,
                                 "Veriwave WaveBlade · IxChariot", both, wifi5, 90, {"tcp", "goodput", "uplink"}));
    // Both directions share one half-duplex channel, so the two figures compete, and their sum is
    // the number to set against a one-way result.
    out.push_back(criteria_entry("tcp_goodput_bidir", "TCP Goodput — Bidirectional",
                                 "TCP goodput in both directions at once; checks that neither direction starves.",
                                 tcp_goodput, "SmallNetBuilder methodology · IxChariot", both, wifi5, 90,
                                 {"tcp", "goodput", "bidir"}));
    // Each four-session test is allotted 650 seconds against 90 for a single stream, so the three
    // together take 1,950 seconds, or 32.5 minutes.
    out.push_back(criteria_entry("tcp_goodput_4sess_dl", "TCP Goodput — 4 Sessions DL",
                                 "Four parallel downlink TCP sessions; aggregate goodput and fairness between them.",
                                 tcp_goodput, "Veriwave standard (throughput.scr)", both, wifi5, 650,
                                 {"tcp", "goodput", "4-session"}));
    out.push_back(criteria_entry("tcp_goodput_4sess_ul", "TCP Goodput — 4 Sessions UL",
                                 "Four parallel uplink TCP sessions; aggregate goodput and fairness between them.",
                                 tcp_goodput, "Veriwave standard", both, wifi5, 650, {"tcp", "goodput", "4-session"}));
    // Four sessions each way make eight at once, twice the flows of the two entries above.
    out.push_back(criteria_entry("tcp_goodput_4sess_bidir", "TCP Goodput — 4 Sessions Bidir",
                                 "Four parallel TCP sessions in each direction at once; aggregate goodput per "
                                 "direction.",
                                 tcp_goodput, "Veriwave standard", both, wifi5, 650,
                                 {"tcp", "goodput", "4-session", "bidir"}));
    // The three load tests form a series. Loss near capacity may be plain congestion, so read this
    // result against the medium and low ones before blaming the link.
    out.push_back(criteria_entry("udp_high_load", "UDP — High Load",
                                 "UDP offered near the expected link capacity; measures delivered rate, loss and "
                                 "jitter.",
                                 udp_throughput, "Veriwave · IxChariot", both, wifi5, 90, {"udp", "high-load"}));
    out.push_back(criteria_entry("udp_medium_load", "UDP — Medium Load",
                                 "UDP at about half the expected capacity; loss and jitter should stay low.",
                                 udp_throughput, "Veriwave · IxChariot", both, wifi5, 90, {"udp", "medium-load"}));
    // With capacity to spare there is no queue to overflow, which is why loss at this load is the
    // telling result of the series.
    out.push_back(criteria_entry("udp_low_load", "UDP — Low Load",
                                 "Light UDP load; any loss here points at the link rather than congestion.",
                                 udp_throughput, "Veriwave · IxChariot", both, wifi5, 90, {"udp", "low-load"}));
    // Small frames cost more per bit: 100 Mbit/s needs about 8,300 frames a second at 1,500 bytes
    // but 125,000 at 100 bytes, so a per-frame limit shows first at the small end of the sweep.
    out.push_back(criteria_entry("udp_packet_size_sweep", "UDP — Packet Size Sweep",
                                 "UDP throughput and loss across frame sizes from small to full MTU.", udp_throughput,
                                 "RFC 2544 · Veriwave", both, wifi5, 300, {"udp", "packet-size"}));
    // Counted in frames per second rather than bits, so the result has to be read together with
    // the frame size used.
    out.push_back(criteria_entry("rfc_forwarding_rate", "Forwarding Rate",
                                 "Highest frame rate the AP forwards between wireless and wired sides.",
                                 rfc_benchmark, "RFC 2889 · Veriwave IEEE P802.11.2", both, wifi5, 300,
                                 {"rfc", "forwarding"}));
    out.push_back(criteria_entry("rfc_frame_loss", "Frame Loss Rate",
                                 "Share of frames lost at a series of offered loads.", rfc_benchmark,
                                 "RFC 2544 · Veriwave", both, wifi5, 300, {"rfc", "loss"}));
    // The load matters: offered more than the throughput rate, queues fill and the figure would
    // describe buffer depth instead of forwarding delay.
    out.push_back(criteria_entry("rfc_latency", "Latency",
                                 "Forwarding latency through the AP at the throughput rate.", rfc_benchmark,
                                 "RFC 2544 · Veriwave", both, wifi5, 300, {"rfc", "latency"}));
    // Measures buffering rather than sustained rate: an access point may pass a short burst at a
    // speed it could not hold.
    out.push_back(criteria_entry("rfc_back_to_back", "Back-to-Back Frames",
                                 "Longest burst of back-to-back frames the AP passes without loss.", rfc_benchmark,
                                 "RFC 2544 · Veriwave", both, wifi5, 180, {"rfc", "burst"}));
    // The range tests are wired only because the attenuator sets the path loss in known steps,
    // which makes curves from different runs comparable. Walking a distance over the air would not
    // repeat as well.
    out.push_back(criteria_entry("range_dl", "Rate vs Range — Downlink",
                                 "Downlink throughput while the attenuator steps the path loss up.", range,
                                 "SmallNetBuilder · Spirent Octobox · Veriwave", wired_only, wifi5, 900,
                                 {"range", "downlink"}));
    out.push_back(criteria_entry("range_ul", "Rate vs Range — Uplink",
                                 "Uplink throughput while the attenuator steps the path loss up.", range,
                                 "SmallNetBuilder · Spirent Octobox", wired_only, wifi5, 900, {"range", "uplink"}));
    // A single point rather than a sweep, hence 90 seconds against 900 for the curves on either
    // side of the comparison.
    out.push_back(criteria_entry("range_ul_dl_baseline", "Rate vs Range — Simultaneous UL+DL @ 0 dB",
                                 "Simultaneous uplink and downlink throughput with no added attenuation, the "
                                 "reference point of the range curves.",
                                 range, "SmallNetBuilder methodology", wired_only, wifi5, 90, {"range", "bidir"}));
    // Fixing the MCS takes rate adaptation out of the result. With it active, the link would drop
    // to a slower rate and hide the level at which each index stops working.
    out.push_back(criteria_entry("range_mcs_sweep", "Fixed MCS Sweep",
                                 "Throughput at each fixed MCS index to map rate against signal level.", range,
                                 "Spirent Octobox · Veriwave", wired_only, wifi5, 600, {"range", "mcs"}));
    // The station count in the reference text is not read as a limit; the entry itself carries no
    // count.
    out.push_back(criteria_entry("capacity_scalability", "Multi-Client Scalability",
                                 "Aggregate throughput as the number of associated stations grows.", capacity,
                                 "Veriwave WaveBlade (up to 500 STAs)", both, wifi5, 900,
                                 {"capacity", "scalability"}));
    // Differs from the scalability test in that all stations are active in both directions
    // together, so contention for the channel is at its highest.
    out.push_back(criteria_entry("capacity_interleaved", "Fully-Interleaved Multi-Client Traffic",
                                 "Every station sends and receives at once; checks fairness and total throughput.",
                                 capacity, "Veriwave WaveBlade", both, wifi5, 600, {"capacity", "interleaved"}));
    // Stresses management traffic instead of throughput: many handshakes compete at once, so it
    // can fail on an access point that serves the same stations well once they are joined.
    out.push_back(criteria_entry("capacity_assoc_burst", "Client Association Burst",
                                 "A batch of stations associates at once; counts successes and association times.",
                                 capacity, "Veriwave · Spirent Octobox", both, wifi5, 180, {"capacity", "burst"}));
    // All three roaming tests here are over the air, since the station has to hear more than one
    // access point. They ask different questions of the same event: does it complete, how long is
    // the gap, and how steady is the time.
    out.push_back(criteria_entry("roaming_reliability", "Roaming Reliability",
                                 "Repeated roams between APs; every roam must complete without dropping the "
                                 "session.",
                                 roaming, "Spirent Octobox · Veriwave", ota_only, wifi5, 600,
                                 {"roaming", "reliability"}));
    out.push_back(criteria_entry("roaming_gap", "Roaming Gap",
                                 "Traffic interruption during a roam, from the last frame on the old AP to the first "
                                 "on the new one.",
                                 roaming, "Spirent Octobox Mesh · Veriwave", ota_only, wifi5, 600, {"roaming", "gap"}));
    // An average hides what this looks for. Roams of 50, 50 and 50 ms and roams of 20, 50 and 80
    // ms both average 50, but only the second set has a spread.
    out.push_back(criteria_entry("roaming_time_variance", "Roaming Time Variance",
                                 "Spread of roam times over many roams; a steady roam time matters as much as a "
                                 "short one.",
                                 roaming, "Veriwave · Spirent Octobox", ota_only, wifi5, 900,
                                 {"roaming", "variance"}));
    // G.711 needs just 64 kbit/s of audio each way, so bandwidth is seldom the limit; lateness and
    // loss decide the score.
    out.push_back(criteria_entry("app_voice_g711", "Voice Simulation (G.711)",
                                 "G.711 voice streams; scored on loss, jitter and latency for call quality.",
                                 application, "Veriwave stateful client · IxChariot", both, wifi5, 300,
                                 {"app", "voice"}));
    out.push_back(criteria_entry("app_video_cbr", "Video Simulation (CBR)",
                                 "Constant-bit-rate video streams; delivered rate and loss per stream.", application,
                                 "Veriwave stateful client", both, wifi5, 300, {"app", "video-cbr"}));
    // Variable bit rate differs from the constant case in its peaks: the mean rate may fit easily
    // while a burst of large frames overruns a queue.
    out.push_back(criteria_entry("app_video_vbr", "Video Simulation (VBR)",
                                 "Variable-bit-rate video with bursty frames; loss and delay under bursts.",
                                 application, "Veriwave stateful client", both, wifi5, 300, {"app", "video-vbr"}));
    // Downloads are short and repeated, so connection setup and TCP slow start weigh on the result
    // far more than in the long goodput runs.
    out.push_back(criteria_entry("app_http_get", "HTTP GET",
                                 "Repeated HTTP downloads; page load time and transfer rate.", application,
                                 "IxChariot · Veriwave", both, wifi5, 300, {"app", "http"}));
    out.push_back(criteria_entry("compat_mixed_generations", "Mixed 11n/ac/ax Clients",
                                 "Older and newer clients share the AP; newer clients should keep their advantage "
                                 "and older ones should not starve.",
                                 backwards_compat, "Spirent Octobox · Veriwave", both, wifi5, 600,
                                 {"compat", "mixed"}));
    // Slow frames occupy the channel longer: 1,500 bytes are 12,000 bits, which take 2 ms at 6
    // Mbit/s before overhead. That is how one old client can lower the throughput of all the
    // others.
    out.push_back(criteria_entry("compat_legacy_coexist", "Legacy 11a/g Coexistence",
                                 "A legacy 11a/g client joins a modern BSS; measures the impact on everyone's "
                                 "throughput.",
                                 backwards_compat, "Spirent Octobox", ota_only, wifi5, 300, {"compat", "legacy"}));
}

// Appends seven everyday tests. Several cover ground that criteria also covers, under different
// ids, so the id and not the subject tells two entries apart.
void add_general(std::vector<BuiltinTest>& out) {
    using enum SetupRequirement;
    out.push_back(general_entry("max_throughput", "Max throughput",
                                "Highest sustained throughput one client reaches through the AP.", both, 120,
                                {"throughput"}));
    out.push_back(general_entry("multi_client_capacity", "Multi-client capacity",
                                "Total throughput and per-client share as clients are added.", both, 600,
                                {"throughput", "capacity"}));
    // Allows both setups because distance over the air and attenuation on a cable each count as
    // range here, whereas the criteria range tests accept the cable only.
    out.push_back(general_entry("range_vs_throughput", "Range vs throughput",
                                "Throughput at increasing distance or attenuation from the AP.", both, 900,
                                {"throughput", "range"}));
    out.push_back(general_entry("voip_quality", "VoIP quality (G.711)",
                                "Call quality of G.711 voice streams, from loss, jitter and delay.", both, 300,
                                {"latency", "voip"}));
    // Over-the-air only, because the neighbouring networks that load the channel have to be heard.
    out.push_back(general_entry("interference_rejection", "Interference rejection",
                                "Throughput and stability while neighbouring networks load the channel.", ota_only,
                                600, {"interference"}));
    // 8 hours times 3,600 gives 28,800 seconds, the longest entry in the catalogue and 16 times
    // the next longest. A schedule that includes it is dominated by it.
    out.push_back(general_entry("stress_soak", "Stress / soak",
                                "Eight hours of steady load; watches for disconnects, leaks and slow degradation.",
                                both, 28800, {"stability"}));
    // Equal airtime differs from equal throughput. Clients capable of 600 and 60 Mbit/s get 300
    // and 30 when each has half the time. Given equal throughput instead, both get about 55 and
    // the slow one uses some 91 percent of the air.
    out.push_back(general_entry("airtime_fairness", "Airtime fairness",
                                "Fast and slow clients together; the slow one should not take the fast one's airtime.",
                                both, 600, {"fairness"}));
}

// Appends 26 tests grouped by program. WfaProgram and WifiGeneration stay qualified because both
// have names such as wifi6, which would clash if both enums were imported. The minimum follows the
// id prefix: ax_ wifi6, ax6e_ wifi6e, be_ wifi7, and wifi5 for the rest.
void add_wfa(std::vector<BuiltinTest>& out) {
    using enum WfaCoverage;
    using enum SetupRequirement;
    // OFDMA splits the channel by frequency among clients, so it needs several active at once; a
    // single client would not exercise it.
    out.push_back(wfa_entry("ax_ofdma_dl", "OFDMA — downlink",
                            "Downlink OFDMA resource units serve several clients in one transmission.", WfaProgram::wifi6,
                            "Wi-Fi CERTIFIED 6 → MAC/PHY-OFDMA-DL", functional, both, WifiGeneration::wifi6, 300,
                            {"ofdma", "wifi6"}));
    // Uplink depends on the access point's trigger frames, which line up the clients'
    // transmissions in time. It can therefore fail while downlink works, and is listed separately.
    out.push_back(wfa_entry("ax_ofdma_ul", "OFDMA — uplink",
                            "Trigger-based uplink OFDMA from several clients at once.", WfaProgram::wifi6,
                            "Wi-Fi CERTIFIED 6 → MAC/PHY-OFDMA-UL", functional, both, WifiGeneration::wifi6, 300,
                            {"ofdma", "wifi6"}));
    // MU-MIMO separates clients by spatial stream rather than by frequency, so its result depends
    // on the antennas and on how distinct the clients' radio paths are.
    out.push_back(wfa_entry("ax_mu_mimo_dl", "MU-MIMO — downlink",
                            "Downlink multi-user MIMO to several clients in parallel spatial streams.",
                            WfaProgram::wifi6, "Wi-Fi CERTIFIED 6 → MU-MIMO-DL", functional, both,
                            WifiGeneration::wifi6, 300, {"mu-mimo", "wifi6"}));
    out.push_back(wfa_entry("ax_mu_mimo_ul", "MU-MIMO — uplink",
                            "Uplink multi-user MIMO from several clients in parallel spatial streams.",
                            WfaProgram::wifi6, "Wi-Fi CERTIFIED 6 → MU-MIMO-UL", functional, both,
                            WifiGeneration::wifi6, 300, {"mu-mimo", "wifi6"}));
    // Given 600 seconds where the other wifi6 entries get 300, since wake schedules only show over
    // repeated service periods.
    out.push_back(wfa_entry("ax_twt", "Target Wake Time",
                            "Clients negotiate wake schedules with the AP and sleep between service periods.",
                            WfaProgram::wifi6, "Wi-Fi CERTIFIED 6 → TWT", full, both, WifiGeneration::wifi6, 600,
                            {"twt", "wifi6", "power"}));
    // Needs an overlapping network to reuse the channel against, hence the over-the-air setup.
    out.push_back(wfa_entry("ax_bss_color", "BSS coloring / spatial reuse",
                            "BSS color marks frames so overlapping networks can reuse the channel.", WfaProgram::wifi6,
                            "Wi-Fi CERTIFIED 6 → Spatial Reuse (BSS Coloring)", functional, ota_only,
                            WifiGeneration::wifi6, 300, {"bss-color", "wifi6"}));
    out.push_back(wfa_entry("ax6e_6ghz_operation", "6 GHz operation",
                            "The AP operates in the 6 GHz band in a valid operating class.", WfaProgram::wifi6e,
                            "Wi-Fi CERTIFIED 6E → 6 GHz Operating Class", functional, both, WifiGeneration::wifi6e,
                            300, {"6ghz", "wifi6e"}));
    // Preferred scanning channels are every fourth 20 MHz channel in the 6 GHz band: 5, 21, 37 and
    // so on. Scanning them alone covers the band with 15 channels instead of 59.
    out.push_back(wfa_entry("ax6e_psc_scan", "6 GHz PSC scan",
                            "Clients find the 6 GHz AP by scanning the preferred scanning channels only.",
                            WfaProgram::wifi6e, "Wi-Fi CERTIFIED 6E → 6 GHz PSC Discovery", full, both,
                            WifiGeneration::wifi6e, 180, {"6ghz", "psc", "wifi6e"}));
    // Over the air, and dependent on the lower bands: the access point must also transmit on 2.4
    // or 5 GHz, or there is no report to find it by.
    out.push_back(wfa_entry("ax6e_oob_discovery", "6 GHz out-of-band discovery",
                            "The 6 GHz AP is announced in Reduced Neighbor Reports on 2.4 and 5 GHz.",
                            WfaProgram::wifi6e, "Wi-Fi CERTIFIED 6E → Reduced Neighbor Report", full, ota_only,
                            WifiGeneration::wifi6e, 180, {"6ghz", "rnr", "wifi6e"}));
    // STR means the links can transmit and receive independently of each other. The next entry
    // covers devices whose links cannot.
    out.push_back(wfa_entry("be_mlo_setup", "MLO — link setup",
                            "A multi-link client sets up simultaneous links on several bands.", WfaProgram::wifi7,
                            "Wi-Fi CERTIFIED 7 → MLO Setup (STR)", full, both, WifiGeneration::wifi7, 300,
                            {"mlo", "wifi7"}));
    out.push_back(wfa_entry("be_mlo_non_str", "MLO — Non-STR",
                            "Multi-link operation for clients that cannot transmit and receive on two links at once.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → MLO Non-STR", functional, both,
                            WifiGeneration::wifi7, 300, {"mlo", "wifi7"}));
    // A single radio cannot carry data on two links at once, so the benefit to look for is quicker
    // channel access, not added throughput.
    out.push_back(wfa_entry("be_mlo_emlsr", "MLO — EMLSR",
                            "Enhanced multi-link single radio: listen on several links, switch to one to transmit.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → EMLSR", functional, both, WifiGeneration::wifi7,
                            300, {"mlo", "emlsr", "wifi7"}));
    // Needs at least two links up before one is taken away. It has twice the time of the other
    // multi-link entries in this section.
    out.push_back(wfa_entry("be_mlo_failover", "MLO — link failover",
                            "Traffic moves to the remaining links when one link of a multi-link client fails.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → MLO Reliability", full, both,
                            WifiGeneration::wifi7, 600, {"mlo", "wifi7", "reliability"}));
    // 4096-QAM carries 12 bits per symbol against 10 for 1024-QAM, a 20 percent gain, but it needs
    // a very strong signal. That is why the test is limited to the cabled setup.
    out.push_back(wfa_entry("be_4k_qam", "4K-QAM (MCS 12/13)",
                            "The link reaches MCS 12 and 13 at high signal levels on a cabled path.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → 4K-QAM", full, wired_only, WifiGeneration::wifi7,
                            300, {"4k-qam", "wifi7"}));
    // Channels this wide exist only in the 6 GHz band, so the regulatory domain has to allow that
    // band before the test can mean anything.
    out.push_back(wfa_entry("be_320mhz", "320 MHz channel",
                            "The AP and client operate a 320 MHz channel in the 6 GHz band.", WfaProgram::wifi7,
                            "Wi-Fi CERTIFIED 7 → 320 MHz Operation", full, wired_only, WifiGeneration::wifi7, 300,
                            {"320mhz", "wifi7"}));
    out.push_back(wfa_entry("be_multi_ru", "Multi-RU allocation",
                            "Several resource units are assigned to one client in one transmission.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → Multi-RU", functional, both,
                            WifiGeneration::wifi7, 300, {"multi-ru", "wifi7"}));
    // Puncturing one 20 MHz subchannel out of 80 leaves 60 MHz in use; without it the link would
    // have to fall back to a narrower channel.
    out.push_back(wfa_entry("be_preamble_punct", "Preamble puncturing",
                            "A wide channel keeps working with an interfered subchannel punctured out.",
                            WfaProgram::wifi7, "Wi-Fi CERTIFIED 7 → Preamble Puncturing", functional, both,
                            WifiGeneration::wifi7, 300, {"punct", "wifi7"}));
    // The three Vantage entries cover 802.11r, k and v, which predate Wi-Fi 6, so wifi5 is enough.
    // They work together in a roam: k finds candidates, v suggests one and r shortens the
    // handshake.
    out.push_back(wfa_entry("ent_ft_11r", "Fast BSS Transition (802.11r)",
                            "Clients roam with fast BSS transition, skipping a full re-authentication.", WfaProgram::vantage,
                            "Wi-Fi CERTIFIED Vantage → 802.11r FT", full, ota_only, WifiGeneration::wifi5, 600,
                            {"11r", "roaming", "vantage"}));
    out.push_back(wfa_entry("ent_rrm_11k", "Radio Resource Measurement (802.11k)",
                            "The AP answers neighbor report and measurement requests that help clients roam.",
                            WfaProgram::vantage, "Wi-Fi CERTIFIED Vantage → 802.11k RRM", full, ota_only, WifiGeneration::wifi5, 300,
                            {"11k", "rrm", "vantage"}));
    out.push_back(wfa_entry("ent_btm_11v", "BSS Transition Management (802.11v)",
                            "The AP steers clients to a better AP with BSS transition management requests.", WfaProgram::vantage,
                            "Wi-Fi CERTIFIED Vantage → 802.11v BTM", full, ota_only, WifiGeneration::wifi5, 300,
                            {"11v", "btm", "vantage"}));
    // Priority shows only when access categories compete. On an idle channel all four look alike,
    // so the test needs a loaded one.
    out.push_back(wfa_entry("ent_wmm_qos", "WMM QoS access categories",
                            "Voice, video, best-effort and background traffic get their access category's "
                            "priority.",
                            WfaProgram::voice_ent, "Wi-Fi CERTIFIED Voice-Enterprise → WMM AC", full, both, WifiGeneration::wifi5, 300,
                            {"wmm", "qos", "voice"}));
    out.push_back(wfa_entry("amb_mbo", "Multi-Band Operation preferences",
                            "AP and client exchange band and channel preferences for steering decisions.", WfaProgram::agile_mb,
                            "Wi-Fi CERTIFIED Agile Multiband → MBO", functional, ota_only, WifiGeneration::wifi5, 300,
                            {"mbo", "amb"}));
    // The network can only suggest a band and the client makes the final choice, so the result
    // depends on the client as well as on the access point.
    out.push_back(wfa_entry("amb_band_steering", "Band steering",
                            "Dual-band clients are steered to the less loaded or faster band.", WfaProgram::agile_mb,
                            "Wi-Fi CERTIFIED Agile Multiband → Band Steering", functional, ota_only, WifiGeneration::wifi5, 300,
                            {"steering", "amb"}));
    // WPA3 Personal makes protected management frames mandatory, so a client that joins without
    // them does not meet this test.
    out.push_back(wfa_entry("wpa3_personal_sae", "WPA3 Personal (SAE)",
                            "Clients join with SAE and protected management frames.", WfaProgram::wpa3, "WPA3 Personal → SAE / PMF",
                            full, both, WifiGeneration::wifi5, 180, {"wpa3", "sae"}));
    // Both kinds of client use one network name here: WPA3 clients join with SAE and older ones
    // with a pre-shared key. Protected management frames have to stay optional, or older clients
    // could not join.
    out.push_back(wfa_entry("wpa3_transition", "WPA3 transition mode",
                            "WPA3 and WPA2 clients join the same network in transition mode.", WfaProgram::wpa3,
                            "WPA3 Personal Transition → SAE + PSK", functional, both, WifiGeneration::wifi5, 180,
                            {"wpa3", "transition"}));
    out.push_back(wfa_entry("optim_ap_selection", "Optimized AP selection",
                            "Clients pick the best AP from the information the network advertises.", WfaProgram::optim_conn,
                            "Wi-Fi CERTIFIED Optimized Connectivity → AP Selection", functional, ota_only, WifiGeneration::wifi5, 300,
                            {"optim-conn", "11k"}));
}

// Appends 18 tests for the draft standard, adding up to 7,680 seconds, or 128 minutes. The
// reliability group takes more than half of that because of its two 30-minute runs. Section
// numbers in the references belong to the draft named beside them.
void add_wifi8(std::vector<BuiltinTest>& out) {
    using enum Wifi8Category;
    using enum SetupRequirement;
    // The four coordination tests are over the air, since they involve neighbouring access points
    // that must hear one another. They differ in what is shared: beams, transmit power, time slots
    // or subchannels.
    out.push_back(wifi8_entry("wifi8_mapc_cobf", "MAPC — Coordinated Beamforming",
                              "Neighbouring APs coordinate their beams to null interference toward each other's "
                              "clients.",
                              mapc, "IEEE 802.11bn D2.0 §35.14 (Co-BF)", ota_only, 300,
                              {"mapc", "cobf", "multi-ap"}));
    out.push_back(wifi8_entry("wifi8_mapc_cosr", "MAPC — Coordinated Spatial Reuse",
                              "Coordinated APs adjust transmit power so they can use the channel at the same time.",
                              mapc, "IEEE 802.11bn D2.0 §35.14 (Co-SR)", ota_only, 300,
                              {"mapc", "cosr", "spatial-reuse"}));
    out.push_back(wifi8_entry("wifi8_mapc_cotdma", "MAPC — Coordinated TDMA",
                              "Coordinated APs share airtime in scheduled time slots.", mapc,
                              "IEEE 802.11bn D2.0 §35.14 (Co-TDMA)", ota_only, 300, {"mapc", "cotdma", "airtime"}));
    out.push_back(wifi8_entry("wifi8_mapc_npca", "MAPC — Non-Primary Channel Access",
                              "Transmission goes on in a non-primary subchannel while the primary is busy.", mapc,
                              "IEEE 802.11bn D2.0 §35.14 (NPCA)", ota_only, 240, {"mapc", "npca", "puncture"}));
    // Adding, removing and losing a link are three separate entries because the first two are
    // planned changes, while a failure has to be detected before anything can recover.
    out.push_back(wifi8_entry("wifi8_emlo_link_add", "Enhanced MLO — Dynamic link add",
                              "A link is added to a running multi-link association without interrupting traffic.",
                              enhanced_mlo, "IEEE 802.11bn D2.0 §35.3 (MLO extensions)", both, 180,
                              {"mlo", "emlo", "link-add"}));
    out.push_back(wifi8_entry("wifi8_emlo_link_remove", "Enhanced MLO — Dynamic link remove",
                              "A link is removed from a running multi-link association; traffic stays on the others.",
                              enhanced_mlo, "IEEE 802.11bn D2.0 §35.3 (MLO extensions)", both, 180,
                              {"mlo", "emlo", "link-remove"}));
    out.push_back(wifi8_entry("wifi8_emlo_link_failure", "Enhanced MLO — Link failure recovery",
                              "A failed link is detected and its traffic recovered on the remaining links.",
                              enhanced_mlo, "IEEE 802.11bn D2.0 §35.3 (MLO failover)", both, 180,
                              {"mlo", "emlo", "failover"}));
    // The only entry of its group that needs the over-the-air setup, as the links end at different
    // access points. It also draws on coordination, which is why it carries the mapc tag.
    out.push_back(wifi8_entry("wifi8_emlo_cross_ap_binding", "Enhanced MLO — Cross-AP link binding",
                              "Links of one multi-link client are bound to different coordinated APs.", enhanced_mlo,
                              "IEEE 802.11bn D2.0 §35.3 + §35.14 (MLO+MAPC)", ota_only, 300,
                              {"mlo", "mapc", "cross-ap"}));
    // Keeping the state is what makes the roam seamless: a fresh handshake at the new access point
    // would show up as a gap in traffic.
    out.push_back(wifi8_entry("wifi8_roam_state_carryover", "Seamless roaming — state carryover",
                              "Association and security state carry over to the new AP without a fresh handshake.",
                              seamless_roaming, "IEEE 802.11bn D2.0 §35.11 (Seamless Roaming)", ota_only, 240,
                              {"roaming", "seamless", "state"}));
    // Counts lost frames, where the next entry measures time. A roam can be quick and still lose
    // frames that were queued at the old access point.
    out.push_back(wifi8_entry("wifi8_roam_boundary_mpdu_loss", "Seamless roaming — MPDU-loss boundary",
                              "Counts MPDUs lost across the roam boundary against the reliability target.",
                              seamless_roaming, "IEEE 802.11bn D2.0 §35.11 + WFA UHR KPI", ota_only, 300,
                              {"roaming", "mpdu-loss", "kpi"}));
    out.push_back(wifi8_entry("wifi8_roam_reauth_latency", "Seamless roaming — re-auth latency",
                              "Time from the roam decision until traffic flows through the new AP.", seamless_roaming,
                              "IEEE 802.11bn D2.0 §35.11 (roam timing)", ota_only, 240,
                              {"roaming", "latency", "handoff"}));
    // The one roaming test on the wired setup: the attenuator weakens the current access point in
    // a controlled way, so the signal level at which the client lets go can be repeated.
    out.push_back(wifi8_entry("wifi8_roam_sticky_prevention", "Seamless roaming — sticky-client prevention",
                              "As the attenuator weakens the current AP, the client roams instead of clinging to it.",
                              seamless_roaming, "IEEE 802.11bn D2.0 §35.11 (STA-side roam trigger)", wired_only, 300,
                              {"roaming", "sticky", "attenuator"}));
    // A p95 limit allows 5 percent of samples to exceed it: of 1,000 packets, 50 may take longer
    // than 5 ms and the floor is still met. The rarer delays are left to the next entry.
    out.push_back(wifi8_entry("wifi8_rel_p95_latency", "Reliability — p95 latency floor",
                              "Under mixed VoIP/XR/bulk load, p95 one-way latency stays ≤ 5 ms. HDR-histogram capture "
                              "over 5-minute run.",
                              reliability, "WFA UHR KPI — p95 ≤ 5 ms (AI/XR target)", both, 300,
                              {"latency", "p95", "kpi"}));
    // 200 packets a second for 1,800 seconds give 360,000 samples, of which 0.1 percent, or 360,
    // lie beyond p99.9. A shorter run thins that tail: 300 seconds would leave about 60. Change
    // the duration and the figures in the text together.
    out.push_back(wifi8_entry(
        "wifi8_rel_p999_latency", "Reliability — p99.9 tail",
        "30-minute HDR-histogram capture (200 pps UDP probes, 360k+ samples) with concurrent Agent iperf3 load CYCLED "
        "for the full window. Scored on p99.9 (not p95) — the tail is the actual UHR AR/XR promise: the one frame in "
        "1000 that makes the headset nauseated. Threshold: p99.9 ≤ 10 ms Pass, ≤ 20 ms Warn. Statistical honesty: "
        "p99.9 has ~360 samples at these defaults (directional, not cert-precision — want ~1M for that; override "
        "rate/duration via params to push it).",
        reliability, "WFA UHR — p99.9 tail floor (aspirational AR/XR: p99.9 ≤ 10 ms)", both, 1800,
        {"latency", "p999", "tail"}));
    // A relative target: if the previous generation reaches 100 Mbit/s at some attenuation, 125
    // are needed at the same setting. Both measurements must use equal attenuation, hence the
    // wired setup.
    out.push_back(wifi8_entry("wifi8_rel_throughput_at_range", "Reliability — throughput at range",
                              "Throughput at long range compared with the previous generation's at the same "
                              "attenuation.",
                              reliability, "WFA UHR KPI — ≥25% throughput uplift at range", wired_only, 300,
                              {"throughput", "range", "kpi"}));
    // 1,800 seconds split into six buckets give 300 seconds, or 60,000 samples, each. With a
    // baseline p95 of 4 ms the 1.5× limit is 6 ms, so one bucket at 6.5 ms counts as drift even
    // when the aggregate passes.
    out.push_back(wifi8_entry(
        "wifi8_rel_stress_endurance", "Reliability — 30 min endurance + drift",
        "30-minute HDR-histogram capture (200 pps UDP probes) split into 6× 5-min buckets, with concurrent Agent iperf3 "
        "load CYCLED for the full window. Ships p50 / p95 / p99 / p99.9 per bucket + aggregate, plus a drift verdict "
        "(max_bucket_p95 vs baseline p95, threshold 1.5×). A passing aggregate that hides a climbing tail (thermal / "
        "bufferbloat / driver leak) is downgraded to Warn so it doesn't ship silently. Full per-bucket detail in "
        "evidence JSON.",
        reliability, "WFA UHR — endurance / no-drift target (Phase 3: bucketed + drift analysis)", both, 1800,
        {"endurance", "long-run", "drift"}));
    out.push_back(wifi8_entry("wifi8_pwr_enhanced_twt", "Power — Enhanced TWT negotiation",
                              "Clients negotiate the extended target wake time schedules and keep to them.", power,
                              "IEEE 802.11bn D2.0 §35.9 (TWT extensions)", both, 240, {"power", "twt", "doze"}));
    // Doze saves power and latency limits it, so the two goals pull against each other; a client
    // that never sleeps would meet the latency budget without showing what the test is for.
    out.push_back(wifi8_entry("wifi8_pwr_low_latency_doze", "Power — Low-latency doze",
                              "Clients doze between frames yet wake in time to meet a low-latency budget.", power,
                              "IEEE 802.11bn D2.0 §35.9 (low-latency doze)", both, 180, {"power", "doze", "xr"}));
}

}  // namespace

// Returns a fresh vector that the caller owns and may change or move from without affecting later
// calls. Ids should stay unique across all five sections; nothing here checks for duplicates.
std::vector<BuiltinTest> builtin_tests() {
    std::vector<BuiltinTest> out;
    // The sections hold 24 + 36 + 7 + 26 + 18 = 111 entries, so the vector is allocated once. The
    // number is only a capacity hint: an added entry still works, at the cost of one reallocation.
    out.reserve(111);
    // This call order fixes the section order of the result.
    add_baseline(out);
    add_criteria(out);
    add_general(out);
    add_wfa(out);
    add_wifi8(out);
    return out;
}

// Builds the whole catalogue and keeps the ids of one section, in catalogue order; a section
// without entries gives an empty vector. Every call repeats that work, so a caller in a loop
// should keep the result.
std::vector<std::string> builtin_ids(TestSection section) {
    std::vector<std::string> ids;
    // The loop keeps the temporary vector alive until it ends. Since no one else sees that vector,
    // moving each id out of it is harmless, and section is read before the move.
    for (auto& t : builtin_tests())
        if (t.section == section) ids.push_back(std::move(t.id));
    return ids;
}
