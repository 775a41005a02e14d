#pragma once
// The persistent settings: the record, where its file lives, how it is read and written.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/record_fields.hpp"
#include "core/result.hpp"

enum class Role { agent, console, unset };
template <>
inline constexpr std::array enum_names<Role> = {std::pair{Role::agent, "agent"}, std::pair{Role::console, "console"},
                                                std::pair{Role::unset, "unset"}};

enum class SetupMode { over_the_air, wired_rf };
template <>
inline constexpr std::array enum_names<SetupMode> = {std::pair{SetupMode::over_the_air, "over_the_air"},
                                                     std::pair{SetupMode::wired_rf, "wired_rf"}};

// Member initialisers give the default record; config_missing_values() the values of absent keys.
struct Config {
    Role role = Role::unset;
    std::string agent_listen_addr;
    std::uint16_t agent_listen_port = 0;
    std::string agent_pair_token;
    std::string console_agent_addr;
    std::uint16_t console_agent_port = 0;
    std::string console_pair_token;
    std::string target_ssid;
    std::string target_psk;
    std::string target_band;
    std::optional<std::uint32_t> target_channel;
    std::optional<std::uint32_t> target_bandwidth_mhz;
    SetupMode setup_mode = SetupMode::over_the_air;
    std::optional<std::string> primary_radio;
    std::optional<std::string> monitor_radio;
    std::uint32_t client_count = 0;
    std::string traffic_profile;
    std::optional<std::string> theme;

    bool operator==(const Config&) const = default;
};

RECORD_FIELDS(Config, field("role", &Config::role), field("agent_listen_addr", &Config::agent_listen_addr),
              field("agent_listen_port", &Config::agent_listen_port),
              field("agent_pair_token", &Config::agent_pair_token),
              field("console_agent_addr", &Config::console_agent_addr),
              field("console_agent_port", &Config::console_agent_port),
              field("console_pair_token", &Config::console_pair_token), field("target_ssid", &Config::target_ssid),
              field("target_psk", &Config::target_psk), field("target_band", &Config::target_band),
              field("target_channel", &Config::target_channel),
              field("target_bandwidth_mhz", &Config::target_bandwidth_mhz),
              field("setup_mode", &Config::setup_mode), field("primary_radio", &Config::primary_radio),
              field("monitor_radio", &Config::monitor_radio), field("client_count", &Config::client_count),
              field("traffic_profile", &Config::traffic_profile), field("theme", &Config::theme));

inline constexpr const char* default_listen_addr = "0.0.0.0";
inline constexpr std::uint16_t default_listen_port = 7745;

// The values that absent keys take when a record is read.
Config config_missing_values();

// Reads a Config from JSON (object or array form) with the strict reader's rules.
Result<Config> read_config(const Json& value);
Json config_to_json(const Config& cfg);
// The file's bytes: two-space indent, no final line break.
std::string config_file_text(const Config& cfg);

// What decides where config.json lives; tests give their own.
struct PathEnvironment {
    std::function<std::optional<std::string>(const char* name)> getenv;
    // The home directory of the current user in the password database.
    std::function<std::optional<std::string>()> passwd_home;
};
PathEnvironment process_environment();

struct ConfigLocation {
    std::string dir;
    std::string file;
    // Set when the directory must not be used (the shared temporary directory fallback
    // failed its checks): the operating system's description of the refusal.
    std::optional<std::string> refused;
};

// Picks the directory and creates it when missing (a failure shows in the read or write).
ConfigLocation config_path(const PathEnvironment& env = process_environment());

// Never fails: anything wrong gives the default record. Called once, at start-up; it first
// removes the temporary files of saves that were cut short (remove_interrupted_saves).
Config load_config(const PathEnvironment& env = process_environment());

// Writes the whole record atomically with mode 0600: an unnamed file (O_TMPFILE) written
// and synced, then named and renamed over config.json, then the directory synced. Saves
// that run at once each replace the file whole; the last rename wins.
Status save_config(const Config& cfg, const PathEnvironment& env = process_environment());

// Removes the temporary files ("config.json." and six letters or digits) that a save
// killed between naming its file and the rename leaves in the directory.
void remove_interrupted_saves(const ConfigLocation& loc);

// In memory only: a new pair token, the listen address and the listen port when unset.
void apply_startup_defaults(Config& cfg);

// Six random bytes from the OS as twelve lower-case hexadecimal digits.
std::string generate_pair_token();

// The configuration in memory (AppState.config), under a plain mutex: nothing awaits while
// holding it. A module that reads settings gets a reference to this and copies the record
// when it starts a check, a test or a connect, so every run sees the settings of that moment.
struct GuardedConfig {
    mutable std::mutex lock;
    Config value;

    Config copy() const {
        std::lock_guard l(lock);
        return value;
    }
};
