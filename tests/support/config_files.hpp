#pragma once
// A configuration's files in a folder of the test's own, and the environment that points at it.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/config.hpp"

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "rirazoduz-test-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// An environment with just `vars`, and `passwd_home` as the user database's home folder.
inline PathEnvironment fake_env(std::map<std::string, std::string> vars, std::optional<std::string> passwd_home) {
    return PathEnvironment{[vars](const char* name) -> std::optional<std::string> {
                               auto it = vars.find(name);
                               if (it == vars.end()) return std::nullopt;
                               return it->second;
                           },
                           [passwd_home] { return passwd_home; }};
}

}  // namespace testsupport
