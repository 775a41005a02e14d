/*
 * Fills the command table with rows that pair a command name with a coroutine lambda. A call
 * passes through its row in one direction: arguments are decoded, the matching rig function is
 * awaited, and its value is turned into JSON or replaced by null when there is nothing to report.
 * A decoding error becomes the result before the rig function is called, so a bad request changes
 * nothing. The lambdas capture nothing and take the state pointer by value, so the state stays
 * alive in the coroutine across each suspension.
 */
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "rig/radios.hpp"
#include "rig/stations.hpp"
#include "rig/traffic.hpp"

namespace asio = boost::asio;

// Radio, station, traffic, measurement and monitor commands, in table order. Each row
// decodes its arguments, calls its function and hands back a named result (GCC 12 must
// not see temporaries converted inside a co_return).
void add_rig_commands(CommandTable& table) {
    using Args = const CommandArgs&;
    using State = std::shared_ptr<AppState>;
    // The same shape serves the rows without arguments: await the function, then write its value.
    // This one may answer from the kept list, while radios_refresh below always runs iw again.
    table.push_back({"radios_list", [](State s, Args) -> asio::awaitable<CommandResult> {
                         std::vector<Radio> radios = co_await radios_list(*s);
                         CommandResult r = write_value(radios);
                         co_return r;
                     }});
    table.push_back({"radios_refresh", [](State s, Args) -> asio::awaitable<CommandResult> {
                         std::vector<Radio> radios = co_await radios_refresh(*s);
                         CommandResult r = write_value(radios);
                         co_return r;
                     }});
    table.push_back({"stations_list", [](State s, Args) -> asio::awaitable<CommandResult> {
                         std::vector<Station> stations = co_await stations_list(*s);
                         CommandResult r = write_value(stations);
                         co_return r;
                     }});
    table.push_back({"stations_create_batch", [](State s, Args a) -> asio::awaitable<CommandResult> {
                         Result<StationBatchRequest> req = a.required<StationBatchRequest>("req");
                         // A placeholder that lets both paths assign to one named result; the
                         // error or the list of stations replaces it.
                         CommandResult r = Json(nullptr);
                         if (!req) {
                             r = req.take_error();
                             co_return r;
                         }
                         // The arguments are held by reference, so they are decoded into a local
                         // before this first suspension. The request is moved out here, and req
                         // must not be read afterwards.
                         std::vector<Station> made = co_await stations_create_batch(*s, std::move(req).value());
                         r = write_value(made);
                         co_return r;
                     }});
    table.push_back({"stations_destroy_all", [](State s, Args) -> asio::awaitable<CommandResult> {
                         std::uint64_t count = co_await stations_destroy_all(*s);
                         // The count is a plain number and becomes the JSON value directly,
                         // without write_value.
                         CommandResult r = Json(count);
                         co_return r;
                     }});
    table.push_back({"traffic_start", [](State s, Args a) -> asio::awaitable<CommandResult> {
                         Result<TrafficConfig> cfg = a.required<TrafficConfig>("cfg");
                         // Unlike in the batch row, this null is also the answer on success; only
                         // a decoding error replaces it.
                         CommandResult r = Json(nullptr);
                         if (!cfg) {
                             r = cfg.take_error();
                             co_return r;
                         }
                         co_await traffic_start(*s, std::move(cfg).value());
                         co_return r;
                     }});
    table.push_back({"traffic_stop", [](State s, Args) -> asio::awaitable<CommandResult> {
                         co_await traffic_stop(*s);
                         CommandResult r = Json(nullptr);
                         co_return r;
                     }});
    table.push_back({"traffic_status", [](State s, Args) -> asio::awaitable<CommandResult> {
                         TrafficStatus status = co_await traffic_status(*s);
                         CommandResult r = write_value(status);
                         co_return r;
                     }});
    table.push_back({"measure_snapshot", [](State s, Args) -> asio::awaitable<CommandResult> {
                         MeasureSnapshot snap = co_await measure_snapshot(*s);
                         CommandResult r = write_value(snap);
                         co_return r;
                     }});
    table.push_back({"monitor_start", [](State s, Args a) -> asio::awaitable<CommandResult> {
                         Result<std::string> iface = a.required<std::string>("iface");
                         // Two layers: the outer Result fails when the channel cannot be decoded,
                         // and the inner optional may be empty, which is no error here.
                         Result<std::optional<std::uint32_t>> channel = a.optional<std::uint32_t>("channel");
                         CommandResult r = Json(nullptr);
                         // The interface is checked first, so when both arguments are bad the
                         // caller sees only the interface's error.
                         if (!iface) {
                             r = iface.take_error();
                             co_return r;
                         }
                         if (!channel) {
                             r = channel.take_error();
                             co_return r;
                         }
                         // Both results have been checked by now, which value() relies on. A
                         // channel left empty is passed on as such for monitor_start to deal with.
                         co_await monitor_start(*s, std::move(iface).value(), channel.value());
                         co_return r;
                     }});
    table.push_back({"monitor_stop", [](State s, Args) -> asio::awaitable<CommandResult> {
                         co_await monitor_stop(*s);
                         CommandResult r = Json(nullptr);
                         co_return r;
                     }});
}
