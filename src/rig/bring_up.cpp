// The life of one virtual station: interface, supplicant configuration, supplicant,
// association, and the teardown of all of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"
#include "rig/bring_up.hpp"
#include "rig/child_process.hpp"
#include "rig/run_tool.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Suspends only the calling coroutine: the timer runs on that coroutine's executor, and no thread
// is blocked meanwhile.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Writes the file as a new one only its owner can read: the directory is world-writable,
// so a file or link someone else put there under this name is removed, never followed.
Status write_private_file(const std::string& path, const std::string& text) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return error(os_error_with_number(errno));
    // O_EXCL makes the open fail if the name has reappeared since the unlink, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return error(os_error_with_number(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from `done`. A return of 0
        // sets no errno and is reported as EIO.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            // A half-written file holding the passphrase is of no use to anyone.
            ::unlink(path.c_str());
            return error(os_error_with_number(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write, so success is claimed only after it. errno is saved
    // first because unlink may overwrite it.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return error(os_error_with_number(err));
    }
    return success();
}

// The kernel separates the arguments with NUL bytes: "wpa_supplicant\0-i\0sta0\0" gives three
// entries. A process that has ended cannot be read and gives an empty list.
std::vector<std::string> read_cmdline(std::uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        argv.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

}  // namespace

// A double quote would close the quoted value in the configuration and a line break would end its
// line, so the rest could be read as further settings. Each is replaced one for one: a"b becomes
// a_b.
std::string wpa_quote_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '"' || c == '\n' || c == '\r') c = '_';
    return out;
}

std::string wpa_conf_path(const std::string& iface) { return "/tmp/wpa_" + iface + ".conf"; }

// The passphrase decides first: without one the network is open, whatever `sae` says. With one,
// `sae` chooses between WPA-PSK and SAE.
std::string wpa_config_text(const StationSpec& spec) {
    std::string text = "ctrl_interface=/tmp/wpa_sta\nupdate_config=1\n\nnetwork={\n";
    text += "    ssid=\"" + wpa_quote_safe(spec.ssid) + "\"\n";
    if (!spec.psk) {
        text += "    key_mgmt=NONE\n";
    } else if (!spec.sae) {
        text += "    key_mgmt=WPA-PSK\n";
        text += "    psk=\"" + wpa_quote_safe(*spec.psk) + "\"\n";
    } else {
        text += "    key_mgmt=SAE\n";
        // SAE networks of WPA3 require protected management frames; the value 2 makes them
        // mandatory for this network.
        text += "    ieee80211w=2\n";
        text += "    sae_password=\"" + wpa_quote_safe(*spec.psk) + "\"\n";
    }
    // scan_ssid=1 has the supplicant probe for this SSID by name, so a network that hides its name
    // is found too.
    text += "    scan_ssid=1\n}\n";
    return text;
}

LinkInfo parse_link_reading(std::string_view text) {
    LinkInfo link;
    std::istringstream lines{std::string(text)};
    std::string raw;
    const auto after = [](const std::string& line, std::string_view prefix) -> std::optional<std::string_view> {
        if (line.rfind(prefix, 0) != 0) return std::nullopt;
        return std::string_view(line).substr(prefix.size());
    };
    while (std::getline(lines, raw)) {
        std::string line(trim_space(raw));
        if (line.rfind("Not connected", 0) == 0) return LinkInfo{};
        if (auto rest = after(line, "Connected to ")) {
            link.connected = true;
            link.bssid = std::string(first_word(*rest));
        } else if (auto rest = after(line, "signal: ")) {
            link.signal_dbm = word_as_number<std::int32_t>(first_word(*rest));
        } else if (auto rest = after(line, "tx bitrate: ")) {
            link.tx_bitrate_mbps = word_as_number<double>(first_word(*rest), {.finite = true, .fixed = true});
        }
    }
    return link;
}

// Deliberately loose: for sta1 it also matches the command line of sta10. pick_supplicant_pid
// checks each hit before using it.
std::string supplicant_lookup_pattern(const std::string& iface) { return "wpa_supplicant.*" + iface; }

// pkill acts on its matches with no further check, so the name must be followed by a space or the
// end: sta1 does not match "-i sta10".
std::string supplicant_stop_pattern(const std::string& iface) { return "wpa_supplicant.*" + iface + "( |$)"; }

// Judges the process by its arguments as they are now: the program's base name must be exactly
// wpa_supplicant, and the interface must follow as "-i sta0" or "-ista0". Pid 0 stands for "none
// known" and is refused, as is a process that has ended.
bool is_supplicant_of(std::uint32_t pid, const std::string& iface) {
    if (pid == 0) return false;
    auto argv = read_cmdline(pid);
    if (argv.empty()) return false;
    const std::string& program = argv[0];
    auto slash = program.rfind('/');
    if ((slash == std::string::npos ? program : program.substr(slash + 1)) != "wpa_supplicant") return false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-i" && i + 1 < argv.size() && argv[i + 1] == iface) return true;
        if (argv[i] == "-i" + iface) return true;
    }
    return false;
}

std::uint32_t pick_supplicant_pid(std::string_view pgrep_output, const std::string& iface) {
    std::istringstream lines{std::string(trim_space(pgrep_output))};
    std::string line;
    while (std::getline(lines, line)) {
        auto pid = word_as_number<std::uint32_t>(trim_space(line));
        if (pid && is_supplicant_of(*pid, iface)) return *pid;
    }
    return 0;
}

// Argument lists are built before each co_await (core/runtime.hpp).
asio::awaitable<Status> create_vif(std::string phy, std::string iface, std::string mac) {
    Status status = success();
    std::vector<std::string> add_args{"phy", phy, "interface", "add", iface, "type", "station"};
    Result<std::string> made = co_await run_tool("iw", std::move(add_args), 5s);
    if (!made) {
        status = made.take_error();
        co_return status;
    }
    // A refused address leaves the one the interface was created with; the station still works.
    std::vector<std::string> address_args{"link", "set", "dev", iface, "address", mac};
    Result<std::string> addressed = co_await run_tool("ip", std::move(address_args), 5s);
    (void)addressed;
    // Brought up after the address is set, since many drivers refuse to change it on a running
    // interface. Unlike a refused address, a failure here is returned.
    std::vector<std::string> up_args{"link", "set", "dev", iface, "up"};
    Result<std::string> up = co_await run_tool("ip", std::move(up_args), 5s);
    if (!up) status = up.take_error();
    co_return status;
}

namespace {
// Turns the starter's exit into an error text or a success. The 0 is only a placeholder, which
// spawn_wpa replaces with the looked-up pid.
Result<std::uint32_t> supplicant_start_result(const ChildOutcome& started) {
    if (started.kind == ChildOutcome::Kind::spawn_failed)
        return error("wpa_supplicant spawn: " + os_error_with_number(started.spawn_errno));
    if (!started.exited_zero())
        return error("wpa_supplicant refused to start: " + std::string(trim_space(lossy_utf8(started.err))));
    return 0u;
}
}  // namespace

// With -B the supplicant moves to the background, so the daemon's pid is not the starter's and is
// looked up through pgrep. A pid that is not found is still a success, with the value 0.
asio::awaitable<Result<std::uint32_t>> spawn_wpa(std::string iface, std::string conf_path) {
    // The daemon it leaves behind keeps our pipes open: only the starter's exit counts.
    std::vector<std::string> args{"-B", "-i", iface, "-c", conf_path, "-D", "nl80211"};
    ChildRequest start{"wpa_supplicant", std::move(args), std::nullopt, false};
    ChildOutcome started = co_await run_child(std::move(start));
    Result<std::uint32_t> pid = supplicant_start_result(started);
    if (!pid) co_return pid;
    std::vector<std::string> pgrep_args{"-f", supplicant_lookup_pattern(iface)};
    Result<std::string> found = co_await run_tool("pgrep", std::move(pgrep_args), 2s);
    // A failed lookup reads as no output.
    pid = pick_supplicant_pid(found.ok() ? std::string_view(found.value()) : std::string_view(), iface);
    co_return pid;
}

// Pid 0 skips straight to the pattern, which also catches a supplicant whose pid was never found.
// Both results are dropped, because having nothing left to stop is no failure.
asio::awaitable<void> kill_supplicant(std::string iface, std::uint32_t pid) {
    // The pid may have ended and been reused since the bring-up: look again first.
    if (pid != 0 && is_supplicant_of(pid, iface)) {
        std::vector<std::string> kill_args{std::to_string(pid)};
        Result<std::string> killed = co_await run_tool("kill", std::move(kill_args), 2s);
        (void)killed;
    }
    std::vector<std::string> pkill_args{"-f", supplicant_stop_pattern(iface)};
    Result<std::string> stopped = co_await run_tool("pkill", std::move(pkill_args), 2s);
    (void)stopped;
}

// Only the deletion decides the result; an interface that could not be set down is still deleted
// if iw allows it.
asio::awaitable<Status> delete_vif(std::string iface) {
    std::vector<std::string> down_args{"link", "set", "dev", iface, "down"};
    Result<std::string> down = co_await run_tool("ip", std::move(down_args), 3s);
    (void)down;
    std::vector<std::string> del_args{"dev", iface, "del"};
    Result<std::string> deleted = co_await run_tool("iw", std::move(del_args), 3s);
    Status status = success();
    if (!deleted) status = deleted.take_error();
    co_return status;
}

// Works in reverse order of the bring-up and carries on past failures, reporting none. It also
// serves a half-finished station: without `wpa_started` the pid is passed as 0.
asio::awaitable<void> tear_down_station(StationHandle handle) {
    co_await kill_supplicant(handle.iface, handle.wpa_started ? handle.pid : 0);
    // The kill tools send a signal without waiting for the process to end, so it gets a moment to
    // let go of the interface.
    co_await sleep_for(200ms);
    Status deleted = co_await delete_vif(handle.iface);
    (void)deleted;
    if (handle.conf_path) ::unlink(handle.conf_path->c_str());
}

namespace {
// The cast drops the fraction: a limit of 15500 ms reads "15s".
std::string never_associated_text(std::chrono::milliseconds limit) {
    return "association: timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s — never associated";
}
}  // namespace

// Every failure after create_vif first tears down what exists by then. On success the interface,
// supplicant and configuration file stay, and the returned handle is what tear_down_station needs
// to remove them.
asio::awaitable<Result<BroughtUpStation>> bring_up_station(StationSpec spec, std::chrono::milliseconds assoc_limit) {
    // A placeholder that is overwritten before each co_return.
    Result<BroughtUpStation> outcome = error("");
    Status vif = co_await create_vif(spec.phy, spec.iface, spec.mac);
    if (!vif) {
        outcome = error("create_vif: " + vif.error());
        co_return outcome;
    }

    const std::string path = wpa_conf_path(spec.iface);
    Status written = write_private_file(path, wpa_config_text(spec));
    if (!written) {
        // No supplicant runs yet and write_private_file removes its own partial file, so only the
        // interface is left to delete.
        Status deleted = co_await delete_vif(spec.iface);
        (void)deleted;
        outcome = error("write wpa_supplicant config: " + written.error());
        co_return outcome;
    }

    // Filled in before the supplicant starts, so that a failed start can be torn down through the
    // same handle.
    StationHandle handle{spec.iface, path, false, 0};
    Result<std::uint32_t> pid = co_await spawn_wpa(spec.iface, path);
    if (!pid) {
        co_await tear_down_station(handle);
        outcome = error("spawn_wpa: " + pid.error());
        co_return outcome;
    }
    handle.wpa_started = true;
    handle.pid = pid.value();

    // Counted from after the supplicant's start, on a clock that changes of the system time do not
    // move.
    const auto deadline = std::chrono::steady_clock::now() + assoc_limit;
    for (;;) {
        std::vector<std::string> link_args{"dev", spec.iface, "link"};
        Result<std::string> reading = co_await run_tool("iw", std::move(link_args), 2s);
        // A failed or timed-out reading counts as not connected.
        LinkInfo link = reading.ok() ? parse_link_reading(reading.value()) : LinkInfo{};
        if (link.connected) {
            outcome = BroughtUpStation{handle, link};
            co_return outcome;
        }
        // Tested after the reading, so even a limit of 0 gets one reading, and a link seen late
        // still counts. With a limit of 1000 ms and instant readings, they fall at 0, 250, 500,
        // 750 and 1000 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            co_await tear_down_station(handle);
            outcome = error(never_associated_text(assoc_limit));
            co_return outcome;
        }
        co_await sleep_for(250ms);
    }
}
