// Batches of virtual stations and the store that keeps them.
#include "rig/stations.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <sstream>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

#include "core/text.hpp"
#include "rig/radios.hpp"
#include "rig/child_process.hpp"
#include "rig/run_tool.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The width is a minimum, so index 7 gives "ro_sta_07" and 1023 gives "ro_sta_1023". Linux limits
// interface names to 15 characters, which leaves eight for the digits.
std::string station_iface_name(std::uint32_t index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(index));
    return std::string("ro_sta_") + digits;
}

// Index 300 is 0x012c, so with the default prefix the address is "02:00:00:01:2c:01". Only the low
// 16 bits enter the address, so indexes stay distinct below 65536. A prefix has to supply the
// first three bytes without a trailing colon.
std::string station_mac(const std::string& prefix, std::uint32_t index) {
    char tail[16];
    std::snprintf(tail, sizeof tail, ":%02x:%02x:01", (index >> 8) & 0xffu, index & 0xffu);
    return prefix + tail;
}

namespace {

// Common start of mock and real records: a fresh id, with associated false and the link fields
// empty until the caller fills them in.
Station station_record(const StationSpec& spec, const std::string& ssid) {
    Station s;
    s.id = new_uuid_v4();
    s.iface = spec.iface;
    s.mac = spec.mac;
    s.ssid = ssid;
    return s;
}

// Fractions are dropped and both ends are clamped: 866.7 gives 866, -3 gives 0, and no rate stays
// no rate rather than becoming 0.
std::optional<std::uint32_t> link_rate(std::optional<double> mbps) {
    if (!mbps) return std::nullopt;
    double whole = std::trunc(*mbps);
    if (whole <= 0) return 0u;
    // Converting a double outside the integer's range is undefined in C++, so large values are cut
    // off before the cast.
    if (whole >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(whole);
}

// The radio of a root batch: the first phy that `iw dev` lists, else phy0. Its exit
// status says nothing the output does not.
asio::awaitable<std::string> first_phy() {
    ChildRequest request{"iw", {"dev"}, std::chrono::milliseconds(2000), true};
    ChildOutcome listed = co_await run_child(std::move(request));
    std::string phy = listed.kind == ChildOutcome::Kind::exited ? read_iw_dev(lossy_utf8(listed.out)).first_phy() : "phy0";
    co_return phy;
}

StationBatchOutcome mock_batch(const StationBatchRequest& req) {
    StationBatchOutcome out;
    const std::string prefix = req.mac_prefix.value_or(default_mac_prefix);
    out.stations.reserve(req.count);
    for (std::uint32_t k = 0; k < req.count; ++k) {
        // The spec only feeds the name and address to station_record; no bring-up sees it, so it
        // carries no phy and no psk.
        StationSpec spec{req.ssid, station_iface_name(k), station_mac(prefix, k), "", std::nullopt, false};
        Station s = station_record(spec, req.ssid);
        s.last_error = mock_station_error;
        out.stations.push_back(std::move(s));
    }
    out.notes.push_back(mock_batch_note);
    // Each mock station counts as failed, which keeps attempted equal to succeeded plus failed, as
    // in a real batch.
    out.attempted = req.count;
    out.failed = req.count;
    return out;
}

// Runs every bring-up of the batch at once and waits for all of them. The bring-ups run
// on any worker (their children's spawning would otherwise queue behind one another);
// only their completions come back to this strand, where the waiting happens.
asio::awaitable<std::vector<OneStationOutcome>> bring_up_all(std::vector<StationSpec> specs,
                                                             asio::any_io_executor workers,
                                                             asio::strand<asio::any_io_executor> strand) {
    // Sized up front so that each completion writes its own slot. The results keep the order of
    // specs whichever station finishes first, and create_batch relies on that when it pairs the
    // two by index.
    std::vector<OneStationOutcome> results(specs.size());  // filled in by index
    std::size_t remaining = specs.size();
    // The timer serves as a wake-up signal, not a clock: its expiry is the largest time point, and
    // the last completion ends the wait by cancelling it.
    asio::steady_timer all_done(strand, asio::steady_timer::time_point::max());
    for (std::uint32_t k = 0; k < specs.size(); ++k) {
        asio::co_spawn(workers, create_one_station(specs[k], k),
                       asio::bind_executor(strand, [&results, &remaining, &all_done, k](std::exception_ptr failure, OneStationOutcome one) {
                           // The handler holds references into this coroutine's frame, which stays
                           // alive because the loop below waits until every handler has run. An
                           // exception from one bring-up becomes that station's error, so the
                           // other stations still finish and the count still reaches zero.
                           if (failure) {
                               try {
                                   std::rethrow_exception(failure);
                               } catch (const std::exception& e) {
                                   one.result = error(std::string("bring-up failed: ") + e.what());
                               } catch (...) {
                                   one.result = error("bring-up failed");
                               }
                           }
                           results[k] = std::move(one);
                           // A plain counter is enough because the handlers and the waiting loop
                           // run on the same strand.
                           if (--remaining == 0) all_done.cancel();
                       }));
    }
    // The count is tested before each wait, so an empty batch returns at once, and a cancel that
    // came before any wait is not missed. No handler can slip in between test and wait, since both
    // happen in one turn on the strand.
    while (remaining > 0) {
        boost::system::error_code ec;
        // Cancelling completes the wait with an error; redirecting it into ec keeps the expected
        // wake-up from throwing.
        co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return results;
}

}  // namespace

// The time covers the whole of bring_up_station, not association alone, and comes from the steady
// clock, so a change of the system time cannot distort it.
asio::awaitable<OneStationOutcome> create_one_station(StationSpec spec, std::uint32_t) {
    const auto start = std::chrono::steady_clock::now();
    OneStationOutcome one;
    one.result = co_await bring_up_station(std::move(spec), batch_assoc_limit);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    one.elapsed_ms = static_cast<std::uint64_t>(elapsed.count());
    co_return one;
}

// Without root the batch consists of mock records and no child is started except the root test.
// With root it finds the phy, builds all specs, brings them up together, then turns the results
// into records and handles. A failed station becomes a record with last_error and a note; it does
// not stop the batch.
asio::awaitable<StationBatchOutcome> create_batch(StationStore store, StationBatchRequest req) {
    if (!co_await is_root()) {
        StationBatchOutcome out = mock_batch(req);
        // The lock is taken only once the records are finished. The mock path adds no handles,
        // because there is nothing to tear down.
        auto guard = co_await store.stations->lock.write();
        store.stations->value.insert(store.stations->value.end(), out.stations.begin(), out.stations.end());
        co_return out;
    }

    const std::string phy = co_await first_phy();
    const std::string prefix = req.mac_prefix.value_or(default_mac_prefix);
    std::optional<std::string> psk;
    // An empty psk is treated like a missing one, so the specs carry either a non-empty key or
    // none.
    if (req.psk && !req.psk->empty()) psk = req.psk;
    std::vector<StationSpec> specs;
    specs.reserve(req.count);
    for (std::uint32_t k = 0; k < req.count; ++k)
        specs.push_back(StationSpec{req.ssid, station_iface_name(k), station_mac(prefix, k), phy, psk, false});

    asio::any_io_executor workers = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(workers);
    // specs is copied into the call because the loop below still reads names and addresses from
    // it. bring_up_all must itself run on the strand, since it shares its counter and timer with
    // the handlers there.
    std::vector<OneStationOutcome> results =
        co_await asio::co_spawn(strand, bring_up_all(specs, workers, strand), asio::use_awaitable);

    StationBatchOutcome out;
    out.attempted = req.count;
    std::vector<StationHandle> kept;
    for (std::size_t k = 0; k < results.size(); ++k) {
        Station s = station_record(specs[k], req.ssid);
        if (results[k].result.ok()) {
            BroughtUpStation& up = results[k].result.value();
            ++out.succeeded;
            // Only successes add a time, so positions here do not match stations. If the second of
            // three stations fails, stations has three entries, assoc_ms two and notes one.
            out.assoc_ms.push_back(results[k].elapsed_ms);
            s.associated = true;
            s.bssid = up.link.bssid;
            s.rssi_dbm = up.link.signal_dbm;
            s.link_mbps = link_rate(up.link.tx_bitrate_mbps);
            // The handle moves out of the result and goes to the store, which keeps it for
            // stations_destroy_all.
            kept.push_back(std::move(up.handle));
        } else {
            ++out.failed;
            const std::string& e = results[k].result.error();
            out.notes.push_back(specs[k].iface + ": " + e);
            s.last_error = e;
        }
        out.stations.push_back(std::move(s));
    }
    {
        auto guard = co_await store.stations->lock.write();
        store.stations->value.insert(store.stations->value.end(), out.stations.begin(), out.stations.end());
    }
    {
        // The two locks are taken one after the other and not nested, so the lists impose no lock
        // order on other code.
        auto guard = co_await store.handles->lock.write();
        for (auto& h : kept) store.handles->value.push_back(std::move(h));
    }
    co_return out;
}

// The answer counts records, including failed and mock stations that have no handle, so it can
// exceed the number of teardowns.
asio::awaitable<std::uint64_t> stations_destroy_all(StationStore store) {
    std::uint64_t count = 0;
    {
        auto guard = co_await store.stations->lock.read();
        count = static_cast<std::uint32_t>(store.stations->value.size());
    }
    std::vector<StationHandle> taken;
    {
        auto guard = co_await store.handles->lock.write();
        // Swapping empties the shared list in one short step. The teardowns then run without the
        // lock, and a second call at the same time cannot receive the same handles.
        taken.swap(store.handles->value);
    }
    // Stations are torn down one after another, so the total time grows with their number.
    for (auto& handle : taken) co_await tear_down_station(std::move(handle));
    {
        auto guard = co_await store.stations->lock.write();
        // Records go last, so stations_list keeps showing the stations while their teardown is
        // under way.
        store.stations->value.clear();
    }
    co_return count;
}

asio::awaitable<std::vector<Station>> stations_list(StationStore store) {
    auto guard = co_await store.stations->lock.read();
    // The copy is made under the read lock, so the caller gets a list that later changes to the
    // store do not touch.
    std::vector<Station> copy = store.stations->value;
    co_return copy;
}

asio::awaitable<std::vector<Station>> stations_create_batch(StationStore store, StationBatchRequest req) {
    StationBatchOutcome out = co_await create_batch(std::move(store), std::move(req));
    // Only the records of this batch are returned; its notes, times and counters are dropped. The
    // explicit move is needed because a member of a local is not moved implicitly.
    co_return std::move(out.stations);
}
