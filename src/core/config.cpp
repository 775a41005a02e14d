#include "core/config.hpp"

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

Status save_config(const Config& cfg, const PathEnvironment& env) {
    ConfigLocation loc = config_path(env);
    if (loc.refused) return error(*loc.refused);
    const std::string text = config_file_text(cfg);

    // Write a private temporary file beside the real one and rename it over, so a crash or
    // a full disk never leaves a half-written config.json behind.
    std::string tmp = loc.file + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return error(os_error_text(errno));
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    }
    if (::rename(tmp.c_str(), loc.file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    }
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
