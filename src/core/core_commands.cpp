/*
 * Implements the version, platform and configuration commands and registers them by name in the
 * command table. Table entries wrap plain functions that work on the shared AppState, and turn
 * their results or errors into a CommandResult. The functions that change settings hold the config
 * lock across both the change in memory and the write to disk, so the two move together from one
 * caller to the next.
 */
#include "core/core_commands.hpp"

#include <mutex>

#include "app/link_commands.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"

std::string app_version() { return app_version_text; }

// Json keeps insertion order, so the keys come out sorted only because they are added as arch,
// linux, os; a new key must be inserted at its sorted place.
Json platform_info() {
    Json out = Json::object();
#if defined(__x86_64__)
    out["arch"] = "x86_64";
#elif defined(__aarch64__)
    out["arch"] = "aarch64";
#else
    out["arch"] = "unknown";
#endif
#if defined(__linux__)
    out["linux"] = true;
    out["os"] = "linux";
#else
    out["linux"] = false;
    out["os"] = "unknown";
#endif
    return out;
}

Json config_get(AppState& state) { return config_to_json(state.config_copy()); }

Status config_set(AppState& state, const Config& cfg) {
    // Save and replace under the one lock, so a role_set or token rotation beside this
    // call is neither lost in memory nor overwritten in the file.
    std::lock_guard l(state.config.lock);
    // The file comes first: when the save fails, the record in memory is still the old one.
    Status saved = save_config(cfg);
    if (!saved) return saved;
    state.config.value = clone_config(cfg);
    return success();
}

std::string role_get(AppState& state) {
    std::lock_guard l(state.config.lock);
    return enum_name(state.config.value.role);
}

// Changes memory before saving, so after a failed save the new role still applies to this run. The
// lock is held through the disk write, and readers of the config wait for it.
Status role_set(AppState& state, Role role) {
    std::lock_guard l(state.config.lock);
    state.config.value.role = role;
    return save_config(state.config.value);
}

// Independent of the stored record, whose own initial role is "unset".
std::string role_default() { return enum_name(Role::agent); }

Result<std::string> pair_token_rotate(AppState& state) {
    std::lock_guard l(state.config.lock);
    state.config.value.agent_pair_token = generate_pair_token();
    Status saved = save_config(state.config.value);
    if (!saved) return saved.take_error();
    // The copy is made before the guard unlocks, so a waiting rotation cannot swap in its token
    // first.
    return state.config.value.agent_pair_token;
}

namespace {
template <class F>
CommandBody sync_body(F f) {
    // The body never suspends, so f runs to its end in one go once awaited. The coroutine shares
    // ownership of the state but holds args by reference, so the caller must keep them alive until
    // it finishes.
    return [f](std::shared_ptr<AppState> state, const CommandArgs& args) -> boost::asio::awaitable<CommandResult> {
        co_return f(*state, args);
    };
}
}  // namespace

void add_core_commands(CommandTable& table) {
    table.push_back({"app_version", sync_body([](AppState&, const CommandArgs&) -> CommandResult {
                         return Json(app_version());
                     })});
    table.push_back({"platform_info", sync_body([](AppState&, const CommandArgs&) -> CommandResult {
                         return platform_info();
                     })});
    table.push_back({"config_get", sync_body([](AppState& s, const CommandArgs&) -> CommandResult {
                         return config_get(s);
                     })});
    table.push_back({"config_set", sync_body([](AppState& s, const CommandArgs& a) -> CommandResult {
                         auto cfg = a.required_with("cfg", read_config);
                         if (!cfg) return cfg.take_error();
                         CommandResult r = json_result(config_set(s, cfg.value()));
                         // Runs once config_set has released the config lock, and also when the
                         // save failed.
                         pair_token_changed(s);
                         return r;
                     })});
    table.push_back({"role_get", sync_body([](AppState& s, const CommandArgs&) -> CommandResult {
                         return Json(role_get(s));
                     })});
    table.push_back({"role_set", sync_body([](AppState& s, const CommandArgs& a) -> CommandResult {
                         auto role = a.required<Role>("role");
                         if (!role) return role.take_error();
                         return json_result(role_set(s, role.value()));
                     })});
    table.push_back({"role_default", sync_body([](AppState&, const CommandArgs&) -> CommandResult {
                         return Json(role_default());
                     })});
    table.push_back({"pair_token_rotate", sync_body([](AppState& s, const CommandArgs&) -> CommandResult {
                         CommandResult r = json_result(pair_token_rotate(s));
                         // Called even on an error, because the token in memory has been replaced
                         // by then.
                         pair_token_changed(s);
                         return r;
                     })});
}
