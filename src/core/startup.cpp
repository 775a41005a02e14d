/*
 * Turns the configuration into shared state and starts the role's task last, once the defaults and
 * event sink are in place.
 */
#include "core/startup.hpp"

#include "app/link_commands.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"

std::shared_ptr<AppState> app_setup(Runtime& runtime, PageEventSink events) {
    Config cfg = load_config();
    apply_startup_defaults(cfg);
    auto state = make_app_state(std::move(cfg), runtime);
    state->page_events = std::move(events);
    start_role_task(state);
    return state;
}
