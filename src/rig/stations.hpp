#pragma once
// Virtual client stations: the records the page and a Console see, batches, and the store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_lock.hpp"
#include "core/record_fields.hpp"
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

RECORD_FIELDS(Station, field("id", &Station::id), field("iface", &Station::iface), field("mac", &Station::mac),
              field("associated", &Station::associated), field("ssid", &Station::ssid), field("bssid", &Station::bssid),
              field("rssi_dbm", &Station::rssi_dbm), field("mcs", &Station::mcs),
              field("link_mbps", &Station::link_mbps), field("last_error", &Station::last_error));

struct StationBatchRequest {
    std::string radio_iface;
    std::uint32_t count = 0;
    std::string ssid;
    std::optional<std::string> psk;
    std::optional<std::string> mac_prefix;
};

// Each station of a batch holds a handful of descriptors and a supplicant; far more than
// a radio can carry only exhausts memory and descriptors.
inline constexpr std::uint32_t max_batch_count = 1024;

RECORD_FIELDS(StationBatchRequest, required_field("radio_iface", &StationBatchRequest::radio_iface),
              (Field<StationBatchRequest, std::uint32_t>{"count", &StationBatchRequest::count, true, max_batch_count}),
              required_field("ssid", &StationBatchRequest::ssid), field("psk", &StationBatchRequest::psk),
              field("mac_prefix", &StationBatchRequest::mac_prefix));
template <>
inline constexpr bool record_array_exact<StationBatchRequest> = true;

struct StationBatchOutcome {
    std::vector<std::uint64_t> assoc_ms;
    std::vector<std::string> notes;
    std::vector<Station> stations;
    std::uint32_t attempted = 0;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
};

RECORD_FIELDS(StationBatchOutcome, field("assoc_ms", &StationBatchOutcome::assoc_ms),
              field("notes", &StationBatchOutcome::notes), field("stations", &StationBatchOutcome::stations),
              field("attempted", &StationBatchOutcome::attempted), field("succeeded", &StationBatchOutcome::succeeded),
              field("failed", &StationBatchOutcome::failed));

// Two shared lists, each under its own lock; a copy of a store shares both.
struct StationStore {
    Shared<std::vector<Station>> stations;
    Shared<std::vector<StationHandle>> handles;
};

inline StationStore new_station_store() {
    return StationStore{make_shared_locked<std::vector<Station>>(), make_shared_locked<std::vector<StationHandle>>()};
}

// ---- operations ---------------------------------------------------------------------

// Brings up a whole batch concurrently into `store`; never fails.
boost::asio::awaitable<StationBatchOutcome> create_batch(StationStore store, StationBatchRequest req);

// Tears down every live station of `store`; answers how many records the list held.
boost::asio::awaitable<std::uint64_t> stations_destroy_all(StationStore store);

// ---- names, records and commands ----------------------------------------------------
inline constexpr const char* default_mac_prefix = "02:00:00";
inline constexpr const char* mock_station_error = "mock — real association needs Linux + root";
inline constexpr const char* mock_batch_note = "mock create — no OS-level resources allocated";
inline constexpr std::chrono::milliseconds batch_assoc_limit{15000};

// "ro_sta_" and the index with at least two digits.
std::string station_iface_name(std::uint32_t index);
// The prefix, the index's high and low byte as hexadecimal pairs, and ":01".
std::string station_mac(const std::string& prefix, std::uint32_t index);

struct OneStationOutcome {
    std::uint64_t elapsed_ms = 0;
    Result<BroughtUpStation> result{Error{}};
};
boost::asio::awaitable<OneStationOutcome> create_one_station(StationSpec spec, std::uint32_t index);

// The commands of the page.
boost::asio::awaitable<std::vector<Station>> stations_list(StationStore store);
boost::asio::awaitable<std::vector<Station>> stations_create_batch(StationStore store, StationBatchRequest req);
