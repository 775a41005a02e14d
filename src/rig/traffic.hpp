#pragma once
// Traffic, live measurement and monitor state records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"

enum class Proto { udp, tcp, http, voip, video };
template <>
inline constexpr std::array enum_names<Proto> = {std::pair{Proto::udp, "udp"}, std::pair{Proto::tcp, "tcp"},
                                                 std::pair{Proto::http, "http"}, std::pair{Proto::voip, "voip"},
                                                 std::pair{Proto::video, "video"}};

struct TrafficConfig {
    Proto proto = Proto::udp;
    std::string target_host;
    std::uint16_t target_port = 0;
    std::optional<float> bitrate_mbps_per_client;
    std::optional<std::uint32_t> packet_size_bytes;
    std::optional<std::uint32_t> duration_secs;
    std::optional<std::string> pattern;
};

struct TrafficStatus {
    bool running = false;
    std::optional<std::int64_t> started_at;
    std::optional<Proto> proto;
    float aggregate_mbps = 0;
    std::vector<float> per_client_mbps;
    std::optional<std::string> error;
};

struct PerStationSnapshot {
    std::string station_id;
    float mbps = 0;
    std::optional<std::int32_t> rssi_dbm;
    std::optional<std::uint32_t> mcs;
    std::optional<std::uint32_t> link_mbps;
    float loss_pct = 0;
};

struct MeasureSnapshot {
    std::int64_t timestamp = 0;
    float aggregate_mbps = 0;
    std::uint64_t aggregate_pps = 0;
    float loss_pct = 0;
    float latency_p50_ms = 0;
    float latency_p95_ms = 0;
    float latency_p99_ms = 0;
    float jitter_ms = 0;
    std::vector<PerStationSnapshot> per_station;
};

struct MonitorState {
    bool running = false;
    std::optional<std::string> iface;
    std::optional<std::uint32_t> channel;
    std::optional<std::int64_t> started_at;
    std::optional<std::string> error;
    std::uint64_t frames_captured = 0;
    std::uint64_t frames_dropped = 0;
};
