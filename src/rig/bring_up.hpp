#pragma once
// One virtual station's life: its bring-up and teardown, and the records they pass around.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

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

// What a bring-up that succeeded hands back.
struct BroughtUpStation {
    StationHandle handle;
    LinkInfo link;
};

// ---- operations ----------------------------------------------------------------------
// Creates, configures and associates one virtual station; on failure releases what it made.
boost::asio::awaitable<Result<BroughtUpStation>> bring_up_station(StationSpec spec,
                                                                  std::chrono::milliseconds assoc_limit);

// Stops the supplicant, removes the interface and the configuration file; never fails.
boost::asio::awaitable<void> tear_down_station(StationHandle handle);

// ---- the steps, for the batch code and the tests ------------------------------------
// Double quotes and line breaks become underscores, so a value stays inside its quotes.
std::string wpa_quote_safe(std::string_view text);

// "/tmp/wpa_<iface>.conf".
std::string wpa_conf_path(const std::string& iface);

// The supplicant configuration of one station, every line ended by a line feed.
std::string wpa_config_text(const StationSpec& spec);

// Reads the output of `iw dev IFACE link`.
LinkInfo parse_link_reading(std::string_view text);

// The pattern that finds one station's supplicant by its command line, for `pgrep -f`
// ("wpa_supplicant.*IFACE"), and the one that stops it, for `pkill -f`, anchored at the
// end of the interface name so that ro_sta_10 does not also stop ro_sta_100.
std::string supplicant_lookup_pattern(const std::string& iface);
std::string supplicant_stop_pattern(const std::string& iface);

// True when process `pid` is a wpa_supplicant started with "-i IFACE" for exactly this
// interface (judged by /proc/PID/cmdline).
bool is_supplicant_of(std::uint32_t pid, const std::string& iface);

// The first pid of `pgrep` output that is this interface's supplicant, else 0.
std::uint32_t pick_supplicant_pid(std::string_view pgrep_output, const std::string& iface);

boost::asio::awaitable<Status> create_vif(std::string phy, std::string iface, std::string mac);
// Starts the supplicant as a daemon; answers the pid it finds (0 when none).
boost::asio::awaitable<Result<std::uint32_t>> spawn_wpa(std::string iface, std::string conf_path);
boost::asio::awaitable<void> kill_supplicant(std::string iface, std::uint32_t pid);
boost::asio::awaitable<Status> delete_vif(std::string iface);
