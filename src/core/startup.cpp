#include "core/startup.hpp"

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"

std::shared_ptr<AppState> app_setup(Runtime& runtime) {
    Config cfg = load_config();
    apply_startup_defaults(cfg);
    auto state = make_app_state(std::move(cfg), runtime);
    // The role's task (Agent server or Console reconnect) starts here once the link
    // module provides it; until then every role starts nothing.
    return state;
}
