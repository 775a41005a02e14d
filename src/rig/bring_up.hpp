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

// ---- operations (implemented in src/rig) --------------------------------------------
#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

// Runs a program under a time limit; only a plain exit with code 0 succeeds. The answer
// is its whole standard output (lossy UTF-8, not trimmed).
boost::asio::awaitable<Result<std::string>> run_tool(std::string program, std::vector<std::string> args,
                                                     std::chrono::milliseconds limit);

// `id -u` answers 0.
boost::asio::awaitable<bool> is_root();

struct BroughtUpStation {
    StationHandle handle;
    LinkInfo link;
};

// Creates, configures and associates one virtual station; on failure releases what it made.
boost::asio::awaitable<Result<BroughtUpStation>> bring_up_station(StationSpec spec,
                                                                  std::chrono::milliseconds assoc_limit);

// Stops the supplicant, removes the interface and the configuration file; never fails.
boost::asio::awaitable<void> tear_down_station(StationHandle handle);
