// Traffic, measurement and monitor state: recorded and reported, nothing is started.
#include "rig/traffic.hpp"

#include "rig/stations.hpp"
#include "core/text.hpp"

namespace asio = boost::asio;

// Of the config only proto is kept. Starting again while running simply overwrites the record,
// with a new start time and the rates and error of the previous run cleared.
asio::awaitable<void> traffic_start(Shared<TrafficStatus> traffic, TrafficConfig cfg) {
    auto guard = co_await traffic->lock.write();
    TrafficStatus& t = traffic->value;
    t.running = true;
    t.started_at = unix_now();
    t.proto = cfg.proto;
    t.aggregate_mbps = 0;
    t.per_client_mbps.clear();
    t.error.reset();
}

asio::awaitable<void> traffic_stop(Shared<TrafficStatus> traffic) {
    auto guard = co_await traffic->lock.write();
    // The start time, proto and rates stay readable after a stop.
    traffic->value.running = false;
}

asio::awaitable<TrafficStatus> traffic_status(Shared<TrafficStatus> traffic) {
    auto guard = co_await traffic->lock.read();
    TrafficStatus copy = traffic->value;
    co_return copy;
}

asio::awaitable<MeasureSnapshot> measure_snapshot(Shared<TrafficStatus> traffic_store, Shared<std::vector<Station>> station_store) {
    // The two locks are taken in turn, so traffic and stations may come from slightly different
    // moments.
    TrafficStatus traffic = co_await traffic_status(std::move(traffic_store));
    std::vector<Station> stations;
    {
        auto guard = co_await station_store->lock.read();
        stations = station_store->value;
    }
    MeasureSnapshot snap;
    snap.aggregate_mbps = traffic.aggregate_mbps;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        PerStationSnapshot row;
        row.station_id = stations[i].id;
        // Rates pair with stations by position. With three stations and two rates, the third row
        // gets 0; right after traffic_start the list is empty and each row does.
        row.mbps = i < traffic.per_client_mbps.size() ? traffic.per_client_mbps[i] : 0.0f;
        row.rssi_dbm = stations[i].rssi_dbm;
        row.mcs = stations[i].mcs;
        row.link_mbps = stations[i].link_mbps;
        snap.per_station.push_back(std::move(row));
    }
    // Fields not assigned here keep their zero defaults.
    snap.timestamp = unix_now();
    co_return snap;
}

asio::awaitable<void> monitor_start(Shared<MonitorState> monitor, std::string iface, std::optional<std::uint32_t> channel) {
    auto guard = co_await monitor->lock.write();
    MonitorState& m = monitor->value;
    m.running = true;
    m.iface = std::move(iface);
    // An absent channel overwrites the one from an earlier start, so no old value lingers.
    m.channel = channel;
    m.started_at = unix_now();
    m.error.reset();
    m.frames_captured = 0;
    m.frames_dropped = 0;
}

asio::awaitable<void> monitor_stop(Shared<MonitorState> monitor) {
    auto guard = co_await monitor->lock.write();
    // Interface, channel and counters remain until the next start.
    monitor->value.running = false;
}
