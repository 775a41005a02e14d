// The radio inventory: one run of `iw dev`, kept in the radio list.
#include "rig/radios.hpp"

#include "core/text.hpp"
#include "rig/bring_up.hpp"
#include "rig/child_process.hpp"

namespace asio = boost::asio;

// The current phy carries over from line to line, so an interface belongs to the last "phy#" line
// above it. "phy#1" followed by an indented "Interface wlan0" adds "phy1" to phys and a radio
// wlan0 on phy1. An interface listed before any phy line gets an empty phy.
IwDevListing read_iw_dev(std::string_view text) {
    IwDevListing listing;
    std::string phy;
    for (std::string_view raw : lines_of(text)) {
        const std::string_view line = trim_space(raw);
        if (line.starts_with("phy#")) {
            phy = "phy" + std::string(line.substr(4));
            listing.phys.push_back(phy);
        } else if (line.starts_with("Interface ")) {
            // Only the name, the phy and the presence come from the listing; the other fields keep
            // their defaults.
            Radio r;
            r.iface = std::string(line.substr(10));
            r.phy = phy;
            r.present = true;
            listing.interfaces.push_back(std::move(r));
        }
    }
    return listing;
}

std::string IwDevListing::first_phy() const { return phys.empty() ? "phy0" : phys.front(); }

std::vector<std::string> IwDevListing::interface_names() const {
    std::vector<std::string> names;
    for (const Radio& r : interfaces) names.push_back(r.iface);
    return names;
}

asio::awaitable<std::vector<Radio>> radios_refresh(Shared<std::vector<Radio>> store) {
    // No time limit: the listing lasts as long as iw does. Its exit status says nothing
    // the output does not.
    ChildRequest request{"iw", {"dev"}, std::nullopt, true};
    ChildOutcome listed = co_await run_child(std::move(request));
    std::vector<Radio> radios;
    if (listed.kind == ChildOutcome::Kind::exited) radios = read_iw_dev(lossy_utf8(listed.out)).interfaces;
    // Locked only once iw has ended, so a slow listing does not hold up readers. A run that failed
    // to start stores an empty list over the old one.
    auto guard = co_await store->lock.write();
    store->value = radios;
    co_return radios;
}

asio::awaitable<std::vector<Radio>> radios_list(Shared<std::vector<Radio>> store) {
    std::vector<Radio> kept;
    {
        auto guard = co_await store->lock.read();
        kept = store->value;
    }
    // The read guard is gone by here; the refresh takes the write lock of the same store and would
    // wait on it forever. Callers that find the list empty at the same time each run iw.
    if (kept.empty()) kept = co_await radios_refresh(store);
    co_return kept;
}
