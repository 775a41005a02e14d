#pragma once
// The radio inventory of the Agent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/record_fields.hpp"

struct Radio {
    std::string iface;
    std::string phy;
    std::string driver;
    std::string chipset;
    std::vector<std::string> bands;
    std::string mimo;
    std::uint32_t max_channel_mhz = 0;
    bool mlo = false;
    bool monitor_capable = false;
    bool injection_capable = false;
    bool present = false;
    std::string notes;
};

RECORD_FIELDS(Radio, field("iface", &Radio::iface), field("phy", &Radio::phy), field("driver", &Radio::driver),
              field("chipset", &Radio::chipset), field("bands", &Radio::bands), field("mimo", &Radio::mimo),
              field("max_channel_mhz", &Radio::max_channel_mhz), field("mlo", &Radio::mlo),
              field("monitor_capable", &Radio::monitor_capable),
              field("injection_capable", &Radio::injection_capable), field("present", &Radio::present),
              field("notes", &Radio::notes));

// What an `iw dev` listing names: its radios in order ("phy#1" read as "phy1") and its
// interfaces, each on the radio listed before it.
struct IwDevListing {
    std::vector<std::string> phys;
    std::vector<Radio> interfaces;

    // The first radio listed; none gives "phy0".
    std::string first_phy() const;
    std::vector<std::string> interface_names() const;
};

IwDevListing read_iw_dev(std::string_view text);

// Lists again and keeps the new list.
boost::asio::awaitable<std::vector<Radio>> radios_refresh(Shared<std::vector<Radio>> radios);
// The kept list; lists again while it is empty.
boost::asio::awaitable<std::vector<Radio>> radios_list(Shared<std::vector<Radio>> radios);
