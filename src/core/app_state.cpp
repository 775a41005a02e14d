#include "core/app_state.hpp"

#include "core/siphash.hpp"

std::size_t KeyedStringHash::operator()(const std::string& s) const noexcept { return SipStringHash{}(s); }

std::shared_ptr<AppState> make_app_state(Config cfg, Runtime& runtime) {
    auto state = std::make_shared<AppState>();
    state->config = std::move(cfg);
    state->runtime = &runtime;
    return state;
}
