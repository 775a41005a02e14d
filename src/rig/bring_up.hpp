#pragma once
// One virtual station's life: the records that its bring-up and teardown pass around.
#include <cstdint>
#include <optional>
#include <string>

// What one bring-up needs, built by the caller.
struct StationSpec {
    std::string ssid;
    std::string iface;
    std::string mac;
    std::string phy;
    std::optional<std::string> psk;
    bool sae = false;
};

// The live resources of a station that was brought up; consumed by its teardown.
struct StationHandle {
    std::string iface;
    std::optional<std::string> conf_path;
    bool wpa_started = false;
    std::uint32_t pid = 0;
};

// One reading of an interface's link status.
struct LinkInfo {
    bool connected = false;
    std::optional<std::string> bssid;
    std::optional<std::int32_t> signal_dbm;
    std::optional<double> tx_bitrate_mbps;
};
