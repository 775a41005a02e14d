#pragma once
// Traffic, live measurement and monitor state records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/record_fields.hpp"

// A new enumerator also needs its pair in enum_names below, which holds the text form of each
// value.
enum class Proto { udp, tcp, http, voip, video };
template <>
inline constexpr std::array enum_names<Proto> = {std::pair{Proto::udp, "udp"}, std::pair{Proto::tcp, "tcp"},
                                                 std::pair{Proto::http, "http"}, std::pair{Proto::voip, "voip"},
                                                 std::pair{Proto::video, "video"}};

// The optional members separate "not given" from a real zero. Apart from proto, traffic_start
// records none of these settings.
struct TrafficConfig {
    Proto proto = Proto::udp;
    std::string target_host;
    std::uint16_t target_port = 0;
    std::optional<float> bitrate_mbps_per_client;
    std::optional<std::uint32_t> packet_size_bytes;
    std::optional<std::uint32_t> duration_secs;
    std::optional<std::string> pattern;
};

// The three required fields are exactly the members that are not optional, so their defaults above
// are only initial values of the struct. A new setting needs an entry here as well as a member.
RECORD_FIELDS(TrafficConfig, required_field("proto", &TrafficConfig::proto),
              required_field("target_host", &TrafficConfig::target_host),
              required_field("target_port", &TrafficConfig::target_port),
              field("bitrate_mbps_per_client", &TrafficConfig::bitrate_mbps_per_client),
              field("packet_size_bytes", &TrafficConfig::packet_size_bytes),
              field("duration_secs", &TrafficConfig::duration_secs), field("pattern", &TrafficConfig::pattern));
template <>
inline constexpr bool record_array_exact<TrafficConfig> = true;

// One record describes the current or the latest run. An empty started_at or proto means that no
// run has been started yet, while running alone tells whether one is on.
struct TrafficStatus {
    bool running = false;
    std::optional<std::int64_t> started_at;
    std::optional<Proto> proto;
    float aggregate_mbps = 0;
    // Entry i belongs to station i of the station list, with no id to tie them. The list may be
    // shorter than the station list, and measure_snapshot reads a missing entry as 0.
    std::vector<float> per_client_mbps;
    std::optional<std::string> error;
};

// The keys are separate strings, so renaming a member leaves the JSON unchanged, while changing a
// string changes what readers of the record see.
RECORD_FIELDS(TrafficStatus, field("running", &TrafficStatus::running), field("started_at", &TrafficStatus::started_at),
              field("proto", &TrafficStatus::proto), field("aggregate_mbps", &TrafficStatus::aggregate_mbps),
              field("per_client_mbps", &TrafficStatus::per_client_mbps), field("error", &TrafficStatus::error));

// The id, signal and link values are copied from the station record and mbps comes from the
// traffic record. For a station that did not associate the optional values stay empty, which
// differs from a measured 0.
struct PerStationSnapshot {
    std::string station_id;
    float mbps = 0;
    std::optional<std::int32_t> rssi_dbm;
    std::optional<std::uint32_t> mcs;
    std::optional<std::uint32_t> link_mbps;
    // measure_snapshot does not set this, so its rows carry 0.
    float loss_pct = 0;
};

RECORD_FIELDS(PerStationSnapshot, field("station_id", &PerStationSnapshot::station_id),
              field("mbps", &PerStationSnapshot::mbps), field("rssi_dbm", &PerStationSnapshot::rssi_dbm),
              field("mcs", &PerStationSnapshot::mcs), field("link_mbps", &PerStationSnapshot::link_mbps),
              field("loss_pct", &PerStationSnapshot::loss_pct));

// measure_snapshot fills the timestamp, the aggregate rate and the rows. The packet rate, loss,
// latencies and jitter keep the zeros given here, so a 0 in them is not a measured value.
struct MeasureSnapshot {
    std::int64_t timestamp = 0;
    float aggregate_mbps = 0;
    std::uint64_t aggregate_pps = 0;
    float loss_pct = 0;
    float latency_p50_ms = 0;
    float latency_p95_ms = 0;
    float latency_p99_ms = 0;
    float jitter_ms = 0;
    // Rows follow the order of the station list and include failed and mock stations.
    std::vector<PerStationSnapshot> per_station;
};

RECORD_FIELDS(MeasureSnapshot, field("timestamp", &MeasureSnapshot::timestamp),
              field("aggregate_mbps", &MeasureSnapshot::aggregate_mbps),
              field("aggregate_pps", &MeasureSnapshot::aggregate_pps), field("loss_pct", &MeasureSnapshot::loss_pct),
              field("latency_p50_ms", &MeasureSnapshot::latency_p50_ms),
              field("latency_p95_ms", &MeasureSnapshot::latency_p95_ms),
              field("latency_p99_ms", &MeasureSnapshot::latency_p99_ms), field("jitter_ms", &MeasureSnapshot::jitter_ms),
              field("per_station", &MeasureSnapshot::per_station));

// Kept in memory only; never written out.
struct MonitorState {
    bool running = false;
    // Empty until the first monitor_start; a stop leaves it in place, so it can name the interface
    // of a finished run.
    std::optional<std::string> iface;
    std::optional<std::uint32_t> channel;
    std::optional<std::int64_t> started_at;
    std::optional<std::string> error;
    // Both counters return to zero at each start, not at a stop.
    std::uint64_t frames_captured = 0;
    std::uint64_t frames_dropped = 0;
};

// ---- commands -----------------------------------------------------------------------
struct Station;

// These record state only: no traffic generator, measurement or capture runs.
boost::asio::awaitable<void> traffic_start(Shared<TrafficStatus> traffic, TrafficConfig cfg);
// Calling it with nothing running is harmless: it sets running to false again and changes nothing
// else.
boost::asio::awaitable<void> traffic_stop(Shared<TrafficStatus> traffic);
// The answer is a copy, so it does not follow later starts and stops.
boost::asio::awaitable<TrafficStatus> traffic_status(Shared<TrafficStatus> traffic);
// The traffic record beside the station list.
boost::asio::awaitable<MeasureSnapshot> measure_snapshot(Shared<TrafficStatus> traffic,
                                                         Shared<std::vector<Station>> stations);
// A second start replaces the first, since there is one record and not one per interface.
boost::asio::awaitable<void> monitor_start(Shared<MonitorState> monitor, std::string iface,
                                           std::optional<std::uint32_t> channel);
boost::asio::awaitable<void> monitor_stop(Shared<MonitorState> monitor);
