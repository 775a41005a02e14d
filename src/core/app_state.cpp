/*
 * Builds the shared state and hashes strings under a random key of the process.
 */
#include "core/app_state.hpp"

#include <bits/hash_bytes.h>

#include <array>
#include <cstring>

#include "core/text.hpp"

namespace {
std::size_t process_hash_key() {
    // Drawn at the first hash and then fixed: under a changing key, equal strings would hash
    // differently and map lookups would miss.
    static const std::size_t key = [] {
        std::array<std::uint8_t, sizeof(std::size_t)> b;
        os_random_bytes(b);
        std::size_t k;
        std::memcpy(&k, b.data(), sizeof k);
        return k;
    }();
    return key;
}
}  // namespace

std::size_t KeyedStringHash::operator()(const std::string& s) const noexcept {
    return std::_Hash_bytes(s.data(), s.size(), process_hash_key());
}

std::shared_ptr<AppState> make_app_state(Config cfg, Runtime& runtime) {
    auto state = std::make_shared<AppState>();
    state->config.value = std::move(cfg);
    // A plain pointer: the runtime must outlive its use through the state.
    state->runtime = &runtime;
    return state;
}
