#pragma once
// Virtual client stations: the records the page and a Console see, batches, and the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async_lock.hpp"
#include "core/json_reader.hpp"
#include "rig/bring_up.hpp"

struct Station {
    std::string id;
    std::string iface;
    std::string mac;
    bool associated = false;
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
    std::optional<std::int32_t> rssi_dbm;
    std::optional<std::uint32_t> mcs;
    std::optional<std::uint32_t> link_mbps;
    std::optional<std::string> last_error;
};

struct StationBatchRequest {
    std::string radio_iface;
    std::uint32_t count = 0;
    std::string ssid;
    std::optional<std::string> psk;
    std::optional<std::string> mac_prefix;
};

struct StationBatchOutcome {
    std::vector<std::uint64_t> assoc_ms;
    std::vector<std::string> notes;
    std::vector<Station> stations;
    std::uint32_t attempted = 0;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
};

// Two shared lists, each under its own lock; a copy of a store shares both.
struct StationStore {
    Shared<std::vector<Station>> stations;
    Shared<std::vector<StationHandle>> handles;
};

inline StationStore new_station_store() {
    return StationStore{make_shared_locked<std::vector<Station>>(), make_shared_locked<std::vector<StationHandle>>()};
}

// ---- operations (implemented in src/rig) --------------------------------------------
#include <boost/asio/awaitable.hpp>

// Brings up a whole batch concurrently into `store`; never fails.
boost::asio::awaitable<StationBatchOutcome> create_batch(StationStore store, StationBatchRequest req);

// Tears down every live station of `store`; answers how many records the list held.
boost::asio::awaitable<std::uint64_t> stations_destroy_all(StationStore store);
