#pragma once
// The checks behind run_baseline_check, one family per file; used only inside the engine.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/config.hpp"
#include "engine/baseline.hpp"

class Runtime;

struct CheckContext {
    std::string test_id;
    Config config;             // copied when the check started
    Runtime* runtime = nullptr;  // for the blocking pool; none runs the read inline
};

using Check = boost::asio::awaitable<BaselineResult> (*)(const CheckContext&);


// The first interface of an `iw dev` listing (3 s); a failed listing counts as empty.
boost::asio::awaitable<std::optional<std::string>> first_interface();

// The driver's name from the target of an interface's driver link: its last component,
// or "unknown" when that is not valid UTF-8.
std::string driver_name_from_link(std::string_view target);

// radio, rf_path, station_setup (baseline_radio.cpp)
boost::asio::awaitable<BaselineResult> check_radio_primary_present(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_radio_primary_driver(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_radio_capabilities(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_radio_antenna_mask(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_radio_monitor_present(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_rf_scan_returns(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_rf_noise_floor(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_rf_channel_utilization(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_rf_attenuator_responds(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_sta_create_vif(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_sta_mac_programmable(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_sta_wpa_supplicant(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_sta_iw_version(const CheckContext&);

// traffic (baseline_traffic.cpp); ap_reach, environment (baseline_reach.cpp)
boost::asio::awaitable<BaselineResult> check_traffic_iperf3(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_traffic_lan_ping(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_traffic_lan_iperf3(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_traffic_capture_tools(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_ap_visible_in_scan(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_ap_can_associate(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_ap_dhcp_lease(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_ap_lan_pingable(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_ap_rssi_baseline(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_env_kernel_version(const CheckContext&);
boost::asio::awaitable<BaselineResult> check_env_regulatory_domain(const CheckContext&);
