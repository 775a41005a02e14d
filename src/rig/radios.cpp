// The radio inventory: one run of `iw dev`, kept in AppState.radios.
#include "rig/radios.hpp"

#include <sstream>

#include "core/app_state.hpp"
#include "core/text.hpp"
#include "rig/bring_up.hpp"
#include "rig/child_process.hpp"

namespace asio = boost::asio;

std::vector<Radio> parse_iw_dev(std::string_view text) {
    std::vector<Radio> radios;
    std::string phy;
    std::istringstream lines{std::string(text)};
    std::string raw;
    while (std::getline(lines, raw)) {
        std::string line(trim_space(raw));
        if (line.rfind("phy#", 0) == 0) {
            phy = "phy" + line.substr(4);
        } else if (line.rfind("Interface ", 0) == 0) {
            Radio r;
            r.iface = line.substr(10);
            r.phy = phy;
            r.present = true;
            radios.push_back(std::move(r));
        }
    }
    return radios;
}

asio::awaitable<std::vector<Radio>> radios_refresh(AppState& state) {
    // No time limit: the listing lasts as long as iw does. Its exit status says nothing
    // the output does not.
    ChildRequest request{"iw", {"dev"}, std::nullopt, true};
    ChildOutcome listed = co_await run_child(std::move(request));
    std::vector<Radio> radios;
    if (listed.kind == ChildOutcome::Kind::exited) radios = parse_iw_dev(lossy_utf8(listed.out));
    auto guard = co_await state.radios->lock.write();
    state.radios->value = radios;
    co_return radios;
}

asio::awaitable<std::vector<Radio>> radios_list(AppState& state) {
    std::vector<Radio> kept;
    {
        auto guard = co_await state.radios->lock.read();
        kept = state.radios->value;
    }
    if (kept.empty()) kept = co_await radios_refresh(state);
    co_return kept;
}
