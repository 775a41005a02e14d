#include "core/config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace {

std::optional<std::string> nonempty_env(const PathEnvironment& env, const char* name) {
    auto v = env.getenv(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
}

// mkdir -p, each new level private to the user. Failures are left for the read or write.
void make_dirs(const std::string& dir) {
    std::string path;
    std::size_t i = 0;
    while (i <= dir.size()) {
        std::size_t next = dir.find('/', i);
        if (next == std::string::npos) next = dir.size();
        path = dir.substr(0, next);
        if (!path.empty()) ::mkdir(path.c_str(), 0700);
        i = next + 1;
    }
}

// The shared temporary directory is anyone's: our directory there is used only when it
// is a real directory (not a link), owned by us and writable by nobody else.
std::optional<std::string> check_private_dir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return os_error_text(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return os_error_text(EACCES);
    return std::nullopt;
}

}  // namespace

PathEnvironment process_environment() {
    return PathEnvironment{
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (!v) return std::nullopt;
            return std::string(v);
        },
        []() -> std::optional<std::string> {
            std::vector<char> buf(16384);
            struct passwd pw{};
            struct passwd* found = nullptr;
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
                return std::nullopt;
            return std::string(pw.pw_dir);
        }};
}

ConfigLocation config_path(const PathEnvironment& env) {
    ConfigLocation loc;
    if (auto data_dir = nonempty_env(env, "RIRAZODUZ_DATA_DIR"); data_dir && is_valid_utf8(*data_dir)) {
        loc.dir = *data_dir;
        make_dirs(loc.dir);
    } else {
        std::optional<std::string> base;
        if (auto xdg = nonempty_env(env, "XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/')
            base = *xdg;
        else if (auto home = nonempty_env(env, "HOME"))
            base = *home + "/.config";
        else if (auto pw = env.passwd_home(); pw && !pw->empty())
            base = *pw + "/.config";
        if (base) {
            loc.dir = *base + "/rirazoduz";
            make_dirs(loc.dir);
        } else {
            std::string tmp = nonempty_env(env, "TMPDIR").value_or("/tmp");
            loc.dir = tmp + "/rirazoduz";
            make_dirs(tmp);
            loc.refused = check_private_dir(loc.dir);
        }
    }
    loc.file = loc.dir + "/config.json";
    return loc;
}

Config config_missing_values() {
    Config c;
    c.agent_listen_addr = default_listen_addr;
    c.agent_listen_port = default_listen_port;
    return c;
}

Result<Config> read_config(const Json& value) { return read_record<Config>(value, config_missing_values()); }

Json config_to_json(const Config& cfg) { return record_to_json(cfg); }

std::string config_file_text(const Config& cfg) {
    return config_to_json(cfg).dump(2, ' ', false, Json::error_handler_t::replace);
}

Config load_config(const PathEnvironment& env) {
    ConfigLocation loc = config_path(env);
    if (loc.refused) return Config{};
    remove_interrupted_saves(loc);
    int fd = ::open(loc.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Config{};
    std::string text;
    std::array<char, 8192> buf;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return Config{};
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return Config{};
    auto parsed = parse_json_strict(text);
    if (!parsed) return Config{};
    auto cfg = read_config(parsed.value());
    if (!cfg) return Config{};
    return std::move(cfg).value();
}

namespace {

// A save names its file "config.json." and six letters or digits (as mkostemp does) for
// the moment between its completion and the rename over config.json.
constexpr std::string_view temp_prefix = "config.json.";
constexpr std::size_t temp_suffix_length = 6;
constexpr std::string_view temp_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_temp_name(std::string_view name) {
    if (name.size() != temp_prefix.size() + temp_suffix_length || !name.starts_with(temp_prefix)) return false;
    name.remove_prefix(temp_prefix.size());
    return name.find_first_not_of(temp_letters) == std::string_view::npos;
}

std::string new_temp_path(const ConfigLocation& loc) {
    std::array<std::uint8_t, temp_suffix_length> random;
    os_random_bytes(random);
    std::string path = loc.dir + "/" + std::string(temp_prefix);
    for (auto byte : random) path += temp_letters[byte % temp_letters.size()];
    return path;
}

// 0, or the error number of the failed write.
int write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Gives the unnamed file `fd` a new temporary name; 0 or the error number.
int link_unnamed(int fd, const ConfigLocation& loc, std::string& tmp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = new_temp_path(loc);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        const int err = errno;
        if (err == EEXIST) continue;
        // Without /proc, the descriptor itself (allowed to privileged processes only).
        if (::linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno == EEXIST) continue;
        return err;
    }
    return EEXIST;
}

}  // namespace

void remove_interrupted_saves(const ConfigLocation& loc) {
    DIR* dir = ::opendir(loc.dir.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir))
        if (is_temp_name(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

Status save_config(const Config& cfg, const PathEnvironment& env) {
    ConfigLocation loc = config_path(env);
    if (loc.refused) return error(*loc.refused);
    const std::string text = config_file_text(cfg);

    // The record goes into a file without a name (O_TMPFILE), which is linked into the
    // directory only once it is whole and on disk, and then renamed over config.json: a
    // save cut short leaves no copy of the secrets behind, and config.json is always a
    // whole record. A file system without unnamed files gets a named temporary instead.
    std::string tmp;
    bool named = false;
    int fd = ::open(loc.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        tmp = loc.file + ".XXXXXX";
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
        named = true;
    }
    if (fd < 0) return error(os_error_text(errno));
    const auto fail = [&](int err) {
        if (fd >= 0) ::close(fd);
        if (named) ::unlink(tmp.c_str());
        return error(os_error_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    if (int err = write_all(fd, text)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    if (!named) {
        if (int err = link_unnamed(fd, loc, tmp)) return fail(err);
        named = true;
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(tmp.c_str(), loc.file.c_str()) != 0) return fail(errno);
    if (int dir = ::open(loc.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return success();
}

void apply_startup_defaults(Config& cfg) {
    if (cfg.agent_pair_token.empty()) cfg.agent_pair_token = generate_pair_token();
    if (cfg.agent_listen_addr.empty()) cfg.agent_listen_addr = default_listen_addr;
    if (cfg.agent_listen_port == 0) cfg.agent_listen_port = default_listen_port;
}

std::string generate_pair_token() {
    std::array<std::uint8_t, 6> bytes;
    os_random_bytes(bytes);
    return hex_lower(bytes);
}
