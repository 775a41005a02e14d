// Readiness checks of the access point under test and of the machine's environment.
#include "core/text.hpp"
#include "engine/baseline_checks.hpp"
#include "engine/baseline_runners.hpp"

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {
using enum ResultStatus;

// Builds a verdict that needs no measurement. The start time is taken at the call, since no
// command ran before it, and the result carries no raw output.
BaselineResult fixed_result(const CheckContext& c, ResultStatus status, const char* message) {
    return make_baseline_result(c.test_id, status, message, std::nullopt, CheckClock::now());
}
}  // namespace

// Each step depends on the one before: an SSID to look for, an interface to scan with, then the
// scan. The first that is missing ends the check, so an unset SSID gives not_configured before any
// interface is looked up.
awaitable<BaselineResult> check_ap_visible_in_scan(const CheckContext& c) {
    const auto started = CheckClock::now();
    const std::string& ssid = c.config.target_ssid;
    if (ssid.empty())
        co_return make_baseline_result(c.test_id, not_configured, "no target SSID configured (Setup view sets it)",
                                       std::nullopt, started);
    const std::optional<std::string> iface = co_await first_interface();
    if (!iface) co_return make_baseline_result(c.test_id, fail, "no iface", std::nullopt, started);
    // iw exits non-zero when the kernel refuses the scan, for instance for lack of privilege.
    // run_cmd turns that into an error, so it is reported as a failed scan and not as an absent
    // SSID.
    auto scan = co_await run_cmd(15s, "iw", tool_args("dev", *iface, "scan"));
    if (!scan) co_return make_baseline_result(c.test_id, fail, "scan failed", scan.error(), started);
    if (scan.value().find("SSID: " + ssid) != std::string::npos)
        co_return make_baseline_result(c.test_id, pass, "target SSID '" + ssid + "' visible in scan", std::nullopt,
                                       started);
    co_return make_baseline_result(c.test_id, fail, "SSID '" + ssid + "' not seen in scan on " + *iface, std::nullopt,
                                   started);
}

// The SSID is tested first so that an incomplete setup shows as not_configured. With one set the
// answer is skip, neither pass nor fail, because nothing was measured.
awaitable<BaselineResult> check_ap_can_associate(const CheckContext& c) {
    if (c.config.target_ssid.empty()) co_return fixed_result(c, not_configured, "no target SSID configured");
    co_return fixed_result(c, skip, "Real STA association is Phase 2b — hardware-in-loop test on Linux rig.");
}

awaitable<BaselineResult> check_ap_dhcp_lease(const CheckContext& c) {
    co_return fixed_result(c, skip, "DHCP lease check follows association — Phase 2b.");
}

awaitable<BaselineResult> check_ap_lan_pingable(const CheckContext& c) {
    co_return fixed_result(c, skip, "Gateway ping follows DHCP — Phase 2b.");
}

awaitable<BaselineResult> check_ap_rssi_baseline(const CheckContext& c) {
    co_return fixed_result(c, skip, "RSSI baseline follows association — Phase 2b.");
}

awaitable<BaselineResult> check_env_kernel_version(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto uname = co_await run_cmd(2s, "uname", tool_args("-r"));
    if (!uname) co_return make_baseline_result(c.test_id, fail, "uname -r failed", uname.error(), started);
    const std::string release(trim_space(uname.value()));
    const auto numbers = kernel_major_minor(release);
    // Both indexes below need exactly two numbers. Text that does not yield them gives warn, since
    // the requirement is then neither met nor missed.
    if (numbers.size() != 2)
        co_return make_baseline_result(c.test_id, warn, "kernel '" + release + "' — couldn't parse major.minor",
                                       uname.value(), started);
    const auto major = numbers[0], minor = numbers[1];
    // The parts are compared as numbers, major first: 6.10 passes because 10 >= 7, 7.0 passes on
    // its major alone, and 5.19 fails although 19 is above 7.
    if (major > 6 || (major == 6 && minor >= 7))
        co_return make_baseline_result(c.test_id, pass, "kernel " + release + " — meets >= 6.7 requirement",
                                       uname.value(), started);
    co_return make_baseline_result(c.test_id, fail,
                                   "kernel " + std::to_string(major) + "." + std::to_string(minor) +
                                       " — MT7925 Wi-Fi 7 support needs >= 6.7",
                                   uname.value(), started);
}

awaitable<BaselineResult> check_env_regulatory_domain(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto reg = co_await run_cmd(2s, "iw", tool_args("reg", "get"));
    if (!reg) co_return make_baseline_result(c.test_id, fail, "iw reg get failed", reg.error(), started);
    std::optional<std::string> country;
    for (std::string_view raw : lines_of(reg.value())) {
        const std::string_view line = trim_space(raw);
        if (line.starts_with("country ")) {
            // Skips the eight characters of "country " and stops at the colon, so "country US:
            // DFS-FCC" gives "US". Without a colon the whole rest is taken. The first such line
            // ends the loop.
            const std::string_view rest = line.substr(8);
            country = std::string(trim_space(rest.substr(0, rest.find(':'))));
            break;
        }
    }
    // A listing without any country line counts like the world domain "00". The null test comes
    // first because an empty optional may not be read.
    if (!country || *country == "00")
        co_return make_baseline_result(c.test_id, fail,
                                       "regulatory domain is '00' — 6 GHz + high-power channels will be blocked",
                                       reg.value(), started);
    co_return make_baseline_result(c.test_id, pass, "regulatory domain: " + *country, reg.value(), started);
}
