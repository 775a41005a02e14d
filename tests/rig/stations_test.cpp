#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "rig/stations.hpp"
#include "rig_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using rigtest::RigTest;
namespace fs = std::filesystem;

TEST(StationNames, InterfaceAndMac) {
    struct Case {
        std::uint32_t index;
        std::string prefix, iface, mac;
    };
    // The index is padded to two digits and simply grows beyond that. The address ends in the
    // index's low 16 bits as two hex bytes, then 01: 100 is 0x64, giving 00:64:01, and 256 gives
    // 01:00:01. Index 65538 therefore ends like index 2. The limit of 1024 per batch keeps indexes
    // far below that wrap.
    const Case cases[] = {
        {0, "02:00:00", "ro_sta_00", "02:00:00:00:00:01"},
        {7, "02:00:00", "ro_sta_07", "02:00:00:00:07:01"},
        {100, "02:00:00", "ro_sta_100", "02:00:00:00:64:01"},
        {256, "02:00:AA", "ro_sta_256", "02:00:AA:01:00:01"},
        {65536 + 2, "", "ro_sta_65538", ":00:02:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(station_iface_name(c.index), c.iface);
        EXPECT_EQ(station_mac(c.prefix, c.index), c.mac);
    }
}

TEST(StationRecords, RequestReading) {
    struct Case {
        const char* json;
        std::string error;  // empty: read
    };
    // A request may be an object, where unknown keys are ignored, or an array in field order:
    // radio, count, ssid, psk, mac prefix. 1024 itself is accepted. 4294967295 still fits 32 bits
    // and so meets the batch limit, whereas -1 already fails as an unsigned number and gets a
    // different message.
    const Case cases[] = {
        {R"({"radio_iface":"wlan9","count":3,"ssid":"lab","extra":1})", ""},
        {R"(["wlan0",1024,"lab",null,"02:00:AA"])", ""},
        {R"({"radio_iface":"wlan0","ssid":"lab"})", "missing key \"count\""},
        {R"({"radio_iface":"wlan0","count":1025,"ssid":"lab"})", "key \"count\": 1025 is above the limit of 1024"},
        {R"({"radio_iface":"wlan0","count":4294967295,"ssid":"lab"})",
         "key \"count\": 4294967295 is above the limit of 1024"},
        {R"({"radio_iface":"wlan0","count":-1,"ssid":"lab"})", "key \"count\": -1 is out of range for an unsigned 32-bit integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = read_record_text<StationBatchRequest>(c.json);
        ASSERT_EQ(r.ok(), c.error.empty());
        if (!r.ok()) {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    auto arr = read_record_text<StationBatchRequest>(R"(["wlan0",2,"lab",null,"02:00:AA"])");
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->mac_prefix, "02:00:AA");
    EXPECT_FALSE(arr->psk);
}

TEST(StationRecords, WrittenInDeclarationAndKeyOrder) {
    // The initialiser is positional, so reordering the fields of Station changes both this line
    // and the JSON below. Missing optional values are written as null, not left out.
    Station s{"id-1", "ro_sta_00", "02:00:00:00:00:01", false, "lab", std::nullopt, -40, std::nullopt, 866, "why"};
    EXPECT_EQ(json_text(write_value(s)),
              R"({"id":"id-1","iface":"ro_sta_00","mac":"02:00:00:00:00:01","associated":false,"ssid":"lab",)"
              R"("bssid":null,"rssi_dbm":-40,"mcs":null,"link_mbps":866,"last_error":"why"})");
    // Sorting reaches into objects inside an array and doesn't only work on a top-level object.
    EXPECT_EQ(json_text(with_sorted_keys(write_value(std::vector<Station>{s}))),
              R"([{"associated":false,"bssid":null,"id":"id-1","iface":"ro_sta_00","last_error":"why",)"
              R"("link_mbps":866,"mac":"02:00:00:00:00:01","mcs":null,"rssi_dbm":-40,"ssid":"lab"}])");
}

class Stations : public RigTest {};

TEST_F(Stations, MockBatchWithoutRoot) {
    fake("id", "echo 1000");
    StationStore store = new_station_store();
    // The fields are given by position: radio, count, ssid, psk, mac prefix. With no prefix given,
    // the addresses start with 02:00:00.
    StationBatchOutcome out = await(create_batch(store, {"wlan0", 3, "lab", std::string("pw"), std::nullopt}));
    ASSERT_EQ(out.stations.size(), 3u);
    EXPECT_EQ(out.notes, std::vector<std::string>{"mock create — no OS-level resources allocated"});
    EXPECT_TRUE(out.assoc_ms.empty());
    EXPECT_EQ(out.attempted, 3u);
    // Mock stations count as attempted and failed, never as succeeded, since none of them
    // associates.
    EXPECT_EQ(out.succeeded, 0u);
    EXPECT_EQ(out.failed, 3u);
    const char* macs[] = {"02:00:00:00:00:01", "02:00:00:00:01:01", "02:00:00:00:02:01"};
    for (std::uint32_t k = 0; k < 3; ++k) {
        const Station& s = out.stations[k];
        EXPECT_EQ(s.iface, "ro_sta_0" + std::to_string(k));
        EXPECT_EQ(s.mac, macs[k]);
        EXPECT_FALSE(s.associated);
        EXPECT_EQ(s.ssid, "lab");
        EXPECT_EQ(s.last_error, "mock — real association needs Linux + root");
        EXPECT_EQ(s.id.size(), 36u);
    }
    EXPECT_NE(out.stations[0].id, out.stations[1].id);
    // Nothing but the root test ran.
    EXPECT_EQ(calls(), "id -u\n");

    // A second batch starts again at index 0; destroy-all counts both and tears nothing down.
    await(create_batch(store, {"wlan0", 2, "lab", std::nullopt, std::nullopt}));
    // 3 records from the first batch plus 2 from the second. Record 3 is the second batch's first,
    // so names in a mock store can repeat and only the id tells such records apart.
    EXPECT_EQ(store.stations->value.size(), 5u);
    EXPECT_EQ(store.stations->value[3].iface, "ro_sta_00");
    EXPECT_EQ(await(stations_destroy_all(store)), 5u);
    EXPECT_EQ(await(stations_destroy_all(store)), 0u);
    EXPECT_TRUE(store.stations->value.empty());
    // Mock stations leave no handles, so there is no supplicant to stop.
    EXPECT_FALSE(called_tool("pkill"));
}

TEST_F(Stations, RootBatchRunsConcurrently) {
    fake("id", "echo 0");
    fake_station_tools();
    // phy#3 comes first and the requested radio is not in the list at all, so the phy3 found
    // further down can only come from the listing order.
    rigtest::write_text(fake_dir / "iw_dev.txt", "phy#3\n\tInterface wlan0\n\t\ttype managed\nphy#4\n");
    // No station associates before every supplicant of the batch runs: one after the
    // other, the first would time out waiting for the rest.
    const std::uint32_t count = 6;
    rigtest::write_text(fake_dir / "assoc_quorum", std::to_string(count));

    StationStore store = new_station_store();
    StationBatchOutcome out = await(create_batch(store, {"no-such-radio", count, "lab", std::string(""), std::nullopt}));
    // On failure the first note is printed, as it holds the reason the first failed station gave.
    ASSERT_EQ(out.succeeded, count) << (out.notes.empty() ? "" : out.notes[0]);
    EXPECT_EQ(out.failed, 0u);
    EXPECT_EQ(out.assoc_ms.size(), count);
    EXPECT_TRUE(out.notes.empty());
    for (std::uint32_t k = 0; k < count; ++k) {
        const Station& s = out.stations[k];
        EXPECT_EQ(s.iface, station_iface_name(k));
        EXPECT_TRUE(s.associated);
        EXPECT_EQ(s.bssid, "02:aa:bb:cc:dd:ee");
        EXPECT_EQ(s.rssi_dbm, -42);
        EXPECT_EQ(s.link_mbps, 866u);
        EXPECT_FALSE(s.mcs);
        EXPECT_FALSE(s.last_error);
        // This looks in /sys/class/net, so the interface has to exist in the kernel and not just
        // in the records.
        EXPECT_TRUE(rigtest::iface_exists(s.iface));
        // An empty passphrase means an open network.
        EXPECT_NE(rigtest::read_text(wpa_conf_path(s.iface)).find("key_mgmt=NONE"), std::string::npos);
    }
    // The first radio that `iw dev` lists, whatever the request named.
    for (std::uint32_t k = 0; k < count; ++k)
        EXPECT_EQ(rigtest::read_text(fake_dir / ("phy_of_" + station_iface_name(k))), "phy3\n");
    // One handle per station that came up. The teardown below needs them to remove the interfaces
    // and supplicant configurations, and empties this list along with the records.
    EXPECT_EQ(store.handles->value.size(), count);

    EXPECT_EQ(await(stations_destroy_all(store)), count);
    EXPECT_TRUE(store.handles->value.empty());
    EXPECT_TRUE(store.stations->value.empty());
    for (std::uint32_t k = 0; k < count; ++k) {
        EXPECT_FALSE(rigtest::iface_exists(station_iface_name(k)));
        EXPECT_FALSE(fs::exists(wpa_conf_path(station_iface_name(k))));
    }
}

TEST_F(Stations, RootBatchLinkRates) {
    fake("id", "echo 0");
    for (const char* tool : {"iw", "wpa_supplicant", "wpa_daemon", "pgrep", "pkill", "kill"})
        fake_from(tool, std::string(tool) + ".sh");
    struct Case {
        const char* tx_bitrate;  // what follows "tx bitrate: "; empty: no such line
        std::optional<std::uint32_t> link_mbps;
    };
    // The rate is cut to a whole number, not rounded: 866.7 gives 866 and 0.9 gives 0. Values
    // outside the unsigned 32-bit range are held at its ends, so -5.5 gives 0 and 99999999999.5
    // gives 4294967295. Without the line there is no rate at all, which differs from a rate of 0.
    const Case cases[] = {
        {"866.7 MBit/s MCS 9", 866u},
        {"", std::nullopt},
        {"0.9 MBit/s", 0u},
        {"-5.5 MBit/s", 0u},
        {"54 MBit/s", 54u},
        {"99999999999.5 MBit/s", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tx_bitrate);
        rigtest::write_text(fake_dir / "link_tx_bitrate", c.tx_bitrate);
        StationStore store = new_station_store();
        StationBatchOutcome out = await(create_batch(store, {"wlan0", 1, "lab", std::nullopt, std::nullopt}));
        ASSERT_EQ(out.succeeded, 1u) << (out.notes.empty() ? "" : out.notes[0]);
        EXPECT_EQ(out.stations[0].link_mbps, c.link_mbps);
        EXPECT_EQ(out.stations[0].rssi_dbm, -42);
        // Each round creates ro_sta_00 again, so the interface must be gone before the next case
        // starts.
        EXPECT_EQ(await(stations_destroy_all(store)), 1u);
    }
}

TEST_F(Stations, EmptyBatches) {
    // Without root: no records, but the mock note; nothing but the root test runs.
    fake("id", "echo 1000");
    StationStore store = new_station_store();
    StationBatchOutcome mock = await(create_batch(store, {"wlan0", 0, "lab", std::nullopt, std::nullopt}));
    EXPECT_TRUE(mock.stations.empty());
    EXPECT_EQ(mock.notes, std::vector<std::string>{"mock create — no OS-level resources allocated"});
    // The counts are unsigned, so a sum of zero stands for three zeros.
    EXPECT_EQ(mock.attempted + mock.succeeded + mock.failed, 0u);
    EXPECT_EQ(calls(), "id -u\n");

    // With root: the radio is still chosen, and nothing else happens.
    fs::remove(fake_dir / "calls.log");
    fake("id", "echo 0");
    fake("iw", "echo 'phy#1'");
    StationBatchOutcome real = await(create_batch(store, {"wlan0", 0, "lab", std::nullopt, std::nullopt}));
    EXPECT_TRUE(real.stations.empty());
    EXPECT_TRUE(real.notes.empty());
    EXPECT_TRUE(real.assoc_ms.empty());
    EXPECT_EQ(real.attempted + real.succeeded + real.failed, 0u);
    // The whole log is compared, which fixes the order too: the root test comes first, then the
    // radio lookup, and no interface is created.
    EXPECT_EQ(calls(), "id -u\niw dev\n");
    EXPECT_TRUE(store.stations->value.empty());
    EXPECT_TRUE(store.handles->value.empty());
}

TEST_F(Stations, RootBatchFailuresAreNotes) {
    fake("id", "echo 0");
    // Asked for "dev", this fake fails without printing anything, so no phy can be found. For any
    // other call it records its second argument, the phy, in a file named after its fifth, the
    // interface, and then fails with a message on stderr. The phy that was tried can thus be
    // checked although creation failed.
    fake("iw", "[ \"$*\" = dev ] && exit 1; echo \"$2\" >\"$RIRAZODUZ_FAKE_DIR/phy_of_$5\"\n"
               "echo 'nl80211 not found.' >&2; exit 1");
    StationStore store = new_station_store();
    StationBatchOutcome out = await(create_batch(store, {"wlan0", 2, "lab", std::nullopt, std::string("02:00:AA")}));
    EXPECT_EQ(out.failed, 2u);
    EXPECT_EQ(out.succeeded, 0u);
    const std::string e = "create_vif: iw exited exit status: 1 — nl80211 not found.";
    // Notes carry the interface name in front, while the station's own last_error holds the bare
    // message.
    EXPECT_EQ(out.notes, (std::vector<std::string>{"ro_sta_00: " + e, "ro_sta_01: " + e}));
    EXPECT_EQ(out.stations[1].last_error, e);
    EXPECT_EQ(out.stations[1].mac, "02:00:AA:00:01:01");
    // No phy listed: phy0.
    EXPECT_EQ(rigtest::read_text(fake_dir / "phy_of_ro_sta_01"), "phy0\n");
    // A station that failed at its interface leaves no handle to tear down, but its record stays
    // in the store, so its error can still be listed.
    EXPECT_TRUE(store.handles->value.empty());
    EXPECT_EQ(store.stations->value.size(), 2u);
}

}  // namespace
