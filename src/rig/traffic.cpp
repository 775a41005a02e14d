// Traffic, measurement and monitor state: recorded and reported, nothing is started.
#include "rig/traffic.hpp"

#include "core/app_state.hpp"
#include "core/text.hpp"

namespace asio = boost::asio;

asio::awaitable<void> traffic_start(AppState& state, TrafficConfig cfg) {
    auto guard = co_await state.traffic->lock.write();
    TrafficStatus& t = state.traffic->value;
    t.running = true;
    t.started_at = unix_now();
    t.proto = cfg.proto;
    t.aggregate_mbps = 0;
    t.per_client_mbps.clear();
    t.error.reset();
}

asio::awaitable<void> traffic_stop(AppState& state) {
    auto guard = co_await state.traffic->lock.write();
    state.traffic->value.running = false;
}

asio::awaitable<TrafficStatus> traffic_status(AppState& state) {
    auto guard = co_await state.traffic->lock.read();
    TrafficStatus copy = state.traffic->value;
    co_return copy;
}

asio::awaitable<MeasureSnapshot> measure_snapshot(AppState& state) {
    TrafficStatus traffic = co_await traffic_status(state);
    std::vector<Station> stations;
    {
        auto guard = co_await state.stations.stations->lock.read();
        stations = state.stations.stations->value;
    }
    MeasureSnapshot snap;
    snap.aggregate_mbps = traffic.aggregate_mbps;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        PerStationSnapshot row;
        row.station_id = stations[i].id;
        row.mbps = i < traffic.per_client_mbps.size() ? traffic.per_client_mbps[i] : 0.0f;
        row.rssi_dbm = stations[i].rssi_dbm;
        row.mcs = stations[i].mcs;
        row.link_mbps = stations[i].link_mbps;
        snap.per_station.push_back(std::move(row));
    }
    snap.timestamp = unix_now();
    co_return snap;
}

asio::awaitable<void> monitor_start(AppState& state, std::string iface, std::optional<std::uint32_t> channel) {
    auto guard = co_await state.monitor->lock.write();
    MonitorState& m = state.monitor->value;
    m.running = true;
    m.iface = std::move(iface);
    m.channel = channel;
    m.started_at = unix_now();
    m.error.reset();
    m.frames_captured = 0;
    m.frames_dropped = 0;
}

asio::awaitable<void> monitor_stop(AppState& state) {
    auto guard = co_await state.monitor->lock.write();
    state.monitor->value.running = false;
}
