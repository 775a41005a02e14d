#pragma once
// The radio inventory of the Agent.
#include <cstdint>
#include <string>
#include <vector>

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
