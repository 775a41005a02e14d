// Readiness checks of the radios, the RF path and station set-up.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "engine/baseline_checks.hpp"
#include "engine/baseline_runners.hpp"
#include "rig/child_process.hpp"
#include "rig/radios.hpp"

using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

using enum ResultStatus;

// Puts the separator between items and not after the last, so wlan0 and wlan1 joined with ", "
// give "wlan0, wlan1". An empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Counts matches that do not overlap, since each search resumes just past the previous match. The
// needle must not be empty: the position would then never advance and the loop would not end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The first line holding `marker`, or none.
std::optional<std::string_view> line_containing(std::string_view text, std::string_view marker) {
    // The view points into `text`, so the caller has to keep the tool output alive while it uses
    // the line. Later lines with the same marker are not looked at.
    for (std::string_view line : lines_of(text))
        if (line.find(marker) != std::string_view::npos) return line;
    return std::nullopt;
}

// A survey line's value: after its first ':' (up to a second one), trimmed, first word.
template <class Number>
std::optional<Number> survey_value(std::string_view line) {
    // Traced on "noise: -92 dBm": the text after the colon is " -92 dBm", its first word is "-92",
    // and the result is -92. A line without a colon, or whose first word does not read as the
    // requested number type, gives none.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    // Without a second colon, find gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find(':'));
    return word_as_number<Number>(first_word(rest), {.plus_sign = true});
}

// The 128-bit type is a compiler extension, and __extension__ keeps pedantic builds from warning
// about it.
__extension__ using WideUnsigned = unsigned __int128;

// The decimal digits of a 128-bit unsigned number (the standard library prints none).
std::string decimal_text(WideUnsigned n) {
    // Digits come out lowest first and are inserted at the front: 205 yields 5, then 0, then 2.
    // The loop tests at its end so that zero still produces "0".
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

// readlink's outcome: the target's bytes, or the system's error text.
struct LinkRead {
    bool ok = false;
    std::string text;
};

LinkRead read_link(const std::string& path) {
    // readlink writes no terminating null and reports how many bytes it stored, so the buffer is
    // cut to that count afterwards. Left at full size, the text would carry trailing null bytes
    // into the driver name.
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // errno is read at once, before another call can overwrite it.
    if (n < 0) return {false, os_error_text(errno)};
    target.resize(static_cast<std::size_t>(n));
    return {true, std::move(target)};
}

// The read as a task of its own for the blocking pool.
awaitable<LinkRead> read_link_task(std::string path) { co_return read_link(path); }

// Reads the link on the blocking pool so that a slow file system does not hold up the thread
// running the checks; without a runtime the read happens inline. Both routes fill the same
// LinkRead, and a failure of either comes back as the Result's error text.
awaitable<Result<std::string>> read_link_on_pool(Runtime* runtime, std::string path) {
    LinkRead read;
    if (runtime == nullptr) {
        read = read_link(path);
    } else {
        try {
            // The task takes its own copy of the path, so it does not depend on this coroutine's
            // variables. With use_awaitable, an exception from the task is rethrown here, where
            // the handler turns it into an ordinary read failure.
            read = co_await boost::asio::co_spawn(runtime->blocking(), read_link_task(path),
                                                  boost::asio::use_awaitable);
        } catch (const std::exception& e) {
            read = {false, e.what()};
        }
    }
    if (!read.ok) co_return error(std::move(read.text));
    co_return std::move(read.text);
}

}  // namespace

// The first interface of an `iw dev` listing; a failed listing counts as empty.
awaitable<std::optional<std::string>> first_interface() {
    // Takes the front of the same name list that the other checks in this family build for
    // themselves, so for equal listings they all work on the same interface. A caller that must
    // tell a failed tool from an empty listing has to run the listing itself, because both give
    // none here.
    auto listing = co_await run_cmd(3s, "iw", tool_args("dev"));
    if (!listing) co_return std::nullopt;
    auto names = read_iw_dev(listing.value()).interface_names();
    if (names.empty()) co_return std::nullopt;
    co_return names.front();
}

// A target such as "../../../bus/pci/drivers/iwlwifi" gives "iwlwifi", and trailing slashes are
// dropped first so that they do not leave an empty last component. The size test keeps a lone "/"
// from being stripped in the loop; the next step then empties it and the result is "unknown".
std::string driver_name_from_link(std::string_view target) {
    while (target.size() > 1 && target.ends_with('/')) target.remove_suffix(1);
    // A target without a slash is already a bare name and stays whole.
    if (const auto slash = target.rfind('/'); slash != std::string_view::npos) target.remove_prefix(slash + 1);
    // "." and ".." name directories rather than a driver, so they count as unknown just like an
    // empty component.
    if (target.empty() || target == "." || target == ".." || !is_valid_utf8(target)) return "unknown";
    return std::string(target);
}

// One interface is enough to pass. The raw listing goes along as evidence in both the pass and the
// no-interface case, and make_baseline_result cuts it to the size limit.
awaitable<BaselineResult> check_radio_primary_present(const CheckContext& c) {
    // Taken before the first co_await, so the recorded duration includes the time spent waiting
    // for the tool. The other checks that run a tool do the same.
    const auto started = CheckClock::now();
    auto listing = co_await run_cmd(3s, "iw", tool_args("dev"));
    // The error covers a failed start, a time-out and a nonzero exit alike; run_cmd's text in the
    // evidence tells which one it was.
    if (!listing) co_return make_baseline_result(c.test_id, fail, "iw dev failed — is iw installed?", listing.error(), started);
    const auto names = read_iw_dev(listing.value()).interface_names();
    if (names.empty())
        co_return make_baseline_result(c.test_id, fail, "iw dev returned no interfaces — no Wi-Fi radio bound",
                                       listing.value(), started);
    co_return make_baseline_result(c.test_id, pass,
                                   std::to_string(names.size()) + " radio interface(s) present: " + join(names, ", "),
                                   listing.value(), started);
}

// Works in three steps, each with its own failure message: list the interfaces, read the first
// one's driver link, and reduce the link target to a name. A link that can be read passes even
// when the name comes out as "unknown".
awaitable<BaselineResult> check_radio_primary_driver(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto listing = co_await run_cmd(3s, "iw", tool_args("dev"));
    if (!listing) co_return make_baseline_result(c.test_id, fail, "iw dev unavailable", listing.error(), started);
    const auto names = read_iw_dev(listing.value()).interface_names();
    if (names.empty())
        co_return make_baseline_result(c.test_id, fail, "no interfaces to inspect", listing.value(), started);
    // In sysfs this entry is a symbolic link to the driver bound to the interface's device, so
    // reading the link is enough and nothing has to be opened.
    const std::string path = "/sys/class/net/" + names.front() + "/device/driver";
    auto target = co_await read_link_on_pool(c.runtime, path);
    if (!target)
        co_return make_baseline_result(c.test_id, fail, "cannot read " + path + ": " + target.error(), std::nullopt,
                                       started);
    const std::string driver = driver_name_from_link(target.value());
    co_return make_baseline_result(c.test_id, pass, "iface " + names.front() + " bound to driver " + driver,
                                   path + " -> " + driver, started);
}

// A pass needs both a band heading and an MCS entry somewhere in the output. If either is missing
// the result is only a warning, because the tool itself ran; fail is kept for a command that did
// not succeed.
awaitable<BaselineResult> check_radio_capabilities(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto phy = co_await run_cmd(3s, "iw", tool_args("phy"));
    if (!phy) co_return make_baseline_result(c.test_id, fail, "iw phy failed", phy.error(), started);
    const std::string& out = phy.value();
    // A pass keeps just a prefix of the listing, while the warning below hands over the full
    // output and leaves the cut to make_baseline_result.
    if (out.find("Band ") != std::string::npos && out.find("MCS ") != std::string::npos)
        co_return make_baseline_result(c.test_id, pass, "iw phy reports bands + MCS capabilities",
                                       std::string(utf8_prefix(out, 400)), started);
    co_return make_baseline_result(c.test_id, warn, "iw phy output incomplete — some capabilities not parseable", out,
                                   started);
}

// Reports the first "Available Antennas" line as it stands, without interpreting the masks. With
// several radios in the output, that is the line of the one listed first.
awaitable<BaselineResult> check_radio_antenna_mask(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto phy = co_await run_cmd(3s, "iw", tool_args("phy"));
    if (!phy) co_return make_baseline_result(c.test_id, fail, "iw phy failed", phy.error(), started);
    if (auto line = line_containing(phy.value(), "Available Antennas")) {
        // The trimmed copy serves as both message and evidence, so the leading indentation of the
        // tool's output does not show up in either.
        const std::string trimmed(trim_space(*line));
        co_return make_baseline_result(c.test_id, pass, "driver reports: " + trimmed, trimmed, started);
    }
    co_return make_baseline_result(c.test_id, warn, "no 'Available Antennas' line — driver may not expose it",
                                   std::nullopt, started);
}

// Never gives fail: a failed listing and fewer than two interface names both end in a warning, so
// a machine without a second interface is not marked as broken by this check.
awaitable<BaselineResult> check_radio_monitor_present(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto listing = co_await run_cmd(3s, "iw", tool_args("dev"));
    if (!listing) co_return make_baseline_result(c.test_id, warn, "iw dev failed", listing.error(), started);
    const auto names = read_iw_dev(listing.value()).interface_names();
    if (names.size() >= 2)
        co_return make_baseline_result(c.test_id, pass,
                                       std::to_string(names.size()) + " radios present — monitor card available",
                                       listing.value(), started);
    co_return make_baseline_result(c.test_id, warn, "only one radio detected — monitor-card capture not available",
                                   listing.value(), started);
}

// Runs a real scan on the first listed interface, so it tests reception and not just the presence
// of a radio. A scan command that succeeds but shows no BSS is still a fail.
awaitable<BaselineResult> check_rf_scan_returns(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto listing = co_await run_cmd(3s, "iw", tool_args("dev"));
    if (!listing) co_return make_baseline_result(c.test_id, fail, "iw dev failed", std::nullopt, started);
    const auto names = read_iw_dev(listing.value()).interface_names();
    if (names.empty()) co_return make_baseline_result(c.test_id, fail, "no iface to scan on", std::nullopt, started);
    // Refers into `names`, which lives in the coroutine's frame and therefore stays valid across
    // the scan's co_await.
    const std::string& iface = names.front();
    // A scan has to visit the channels, hence a far longer limit than the 3 s given to a plain
    // listing.
    auto scan = co_await run_cmd(15s, "iw", tool_args("dev", iface, "scan"));
    if (!scan) co_return make_baseline_result(c.test_id, fail, "scan failed: " + scan.error(), std::nullopt, started);
    const std::size_t count = count_occurrences(scan.value(), "BSS ");
    if (count == 0)
        co_return make_baseline_result(c.test_id, fail,
                                       "scan on " + iface + " returned zero BSSes — radio may not be receiving",
                                       std::nullopt, started);
    // The evidence holds just the count; the scan output itself is not stored.
    co_return make_baseline_result(c.test_id, pass,
                                   "scan on " + iface + " returned " + std::to_string(count) + " BSSes",
                                   std::to_string(count) + " BSSes visible", started);
}

// A missing interface or a failed survey is a fail, whereas a survey without a usable noise value
// is a warning with the survey as evidence. Only the first line with "noise:" is read, even when
// the dump covers several channels.
awaitable<BaselineResult> check_rf_noise_floor(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto iface = co_await first_interface();
    if (!iface) co_return make_baseline_result(c.test_id, fail, "no iface", std::nullopt, started);
    auto survey = co_await run_cmd(5s, "iw", tool_args("dev", *iface, "survey", "dump"));
    if (!survey)
        co_return make_baseline_result(c.test_id, fail, "survey dump failed: " + survey.error(), std::nullopt, started);
    std::optional<std::int32_t> noise;
    // The type must be signed, since noise levels in dBm are negative.
    if (auto line = line_containing(survey.value(), "noise:")) noise = survey_value<std::int32_t>(*line);
    if (!noise)
        co_return make_baseline_result(c.test_id, warn, "noise floor not reported by survey", survey.value(), started);
    // Lower is quieter and the comparison is strict: -92 passes, while -85 itself gives the
    // warning.
    if (*noise < -85)
        co_return make_baseline_result(c.test_id, pass, "noise floor " + std::to_string(*noise) + " dBm — healthy",
                                       std::nullopt, started);
    co_return make_baseline_result(c.test_id, warn,
                                   "noise floor " + std::to_string(*noise) + " dBm — above -85 dBm threshold",
                                   std::nullopt, started);
}

// Divides the survey's busy time by its active time. This check never fails: no interface gives
// skip, and a survey that cannot be run or read gives a warning.
awaitable<BaselineResult> check_rf_channel_utilization(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto iface = co_await first_interface();
    if (!iface) co_return make_baseline_result(c.test_id, skip, "no iface", std::nullopt, started);
    auto survey = co_await run_cmd(5s, "iw", tool_args("dev", *iface, "survey", "dump"));
    if (!survey)
        co_return make_baseline_result(c.test_id, warn, "survey failed: " + survey.error(), std::nullopt, started);
    std::optional<std::uint64_t> active, busy;
    // Each time is taken from the first line that carries its label, and both must be found before
    // a ratio is formed.
    if (auto line = line_containing(survey.value(), "channel active time")) active = survey_value<std::uint64_t>(*line);
    if (auto line = line_containing(survey.value(), "channel busy time")) busy = survey_value<std::uint64_t>(*line);
    // The zero test protects the division below; an active time of 0 is treated like a value that
    // is not there.
    if (!active || !busy || *active == 0)
        co_return make_baseline_result(c.test_id, warn, "utilization not parseable from survey", survey.value(),
                                       started);
    // Whole percent, in 128 bits: busy × 100 of two 64-bit times always fits, and so does the
    // quotient, which a busy time above the active time takes past 100.
    const WideUnsigned utilization = static_cast<WideUnsigned>(*busy) * 100 / *active;
    // The division drops the fraction before the comparison: busy 399 of active 1000 gives 39 and
    // passes, while 400 of 1000 gives 40 and warns.
    if (utilization < 40)
        co_return make_baseline_result(c.test_id, pass,
                                       "channel utilization " + decimal_text(utilization) + "% — under 40%",
                                       std::nullopt, started);
    co_return make_baseline_result(
        c.test_id, warn,
        "channel utilization " + decimal_text(utilization) + "% — above 40% threshold, results may skew",
        std::nullopt, started);
}

// Runs no tool and always gives not_configured. The start time is taken as the record is built, so
// the duration is practically zero.
awaitable<BaselineResult> check_rf_attenuator_responds(const CheckContext& c) {
    co_return make_baseline_result(c.test_id, not_configured,
                                   "Programmable attenuator driver not implemented (Phase 3).", std::nullopt,
                                   CheckClock::now());
}

// Creates no interface; it asks `id -u` for the user id and infers from it whether creation would
// be permitted. Because this is only a forecast, a user other than root gets a warning and not a
// fail.
awaitable<BaselineResult> check_sta_create_vif(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto uid = co_await run_cmd(2s, "id", tool_args("-u"));
    if (!uid) co_return make_baseline_result(c.test_id, warn, "couldn't determine uid", uid.error(), started);
    // The command ends its output with a newline, and without the trim "0\n" would not equal "0".
    const std::string trimmed(trim_space(uid.value()));
    if (trimmed == "0")
        co_return make_baseline_result(c.test_id, pass, "running as root — vif creation should succeed at test time",
                                       std::nullopt, started);
    co_return make_baseline_result(c.test_id, warn, "running as uid " + trimmed + " — vif creation needs root (sudo)",
                                   std::nullopt, started);
}

// Changes no MAC address: it only shows that the `ip` tool starts and exits with zero. The first
// line of its version output goes into the message and the full text into the evidence.
awaitable<BaselineResult> check_sta_mac_programmable(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto ip = co_await run_cmd(3s, "ip", tool_args("-V"));
    if (!ip) co_return make_baseline_result(c.test_id, fail, "iproute2 (ip) not found", ip.error(), started);
    co_return make_baseline_result(c.test_id, pass, "iproute2 available: " + std::string(trim_space(first_line(ip.value()))),
                                   ip.value(), started);
}

// Uses run_version, so the exit status plays no part and only a failed start or a time-out gives
// fail. What the program printed then decides between pass and warn.
awaitable<BaselineResult> check_sta_wpa_supplicant(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto version = co_await run_version("wpa_supplicant", tool_args("-v"));
    if (!version) co_return make_baseline_result(c.test_id, fail, "wpa_supplicant not on PATH", std::nullopt, started);
    const std::string line(first_line(version.value()));
    // The program must name itself in the first line; other output is kept as evidence with a
    // warning, so a maintainer can see what was printed.
    if (line.find("wpa_supplicant") != std::string::npos)
        co_return make_baseline_result(c.test_id, pass, "found: " + std::string(trim_space(line)), version.value(), started);
    co_return make_baseline_result(c.test_id, warn, "wpa_supplicant reported but couldn't parse version",
                                   version.value(), started);
}

// Any output passes, since the text is reported without being parsed. A first line of "iw version
// 5.19" becomes the message "iw: iw version 5.19".
awaitable<BaselineResult> check_sta_iw_version(const CheckContext& c) {
    const auto started = CheckClock::now();
    auto version = co_await run_version("iw", tool_args("--version"));
    if (!version) co_return make_baseline_result(c.test_id, fail, "iw not on PATH", std::nullopt, started);
    co_return make_baseline_result(c.test_id, pass, "iw: " + std::string(trim_space(first_line(version.value()))), version.value(),
                                   started);
}
