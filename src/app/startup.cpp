#include "app/startup.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/role_tasks.hpp"
#include "core/runtime.hpp"
#include "rig/child_process.hpp"
#include "shell/shell.hpp"

AppState::AppState(Config cfg, Runtime& rt) : runtime(rt) { config.value = std::move(cfg); }

std::shared_ptr<AppState> make_app_state(Config cfg, Runtime& runtime) {
    return std::make_shared<AppState>(std::move(cfg), runtime);
}

std::shared_ptr<AppState> app_setup(Runtime& runtime, PageEventSink events) {
    Config cfg = load_config();
    apply_startup_defaults(cfg);
    auto state = make_app_state(std::move(cfg), runtime);
    state->page_events = std::move(events);
    start_role_task(*state);
    return state;
}

ShellHooks application_hooks() {
    // Before any thread or child exists: a parent's ignored SIGCHLD or low open-files
    // limit must not reach the runner.
    prepare_process_for_children();
    struct Application {
        Runtime runtime;
        CommandTable table = build_command_table();
        std::shared_ptr<AppState> state;
    };
    auto* app = new Application;  // the process ends with _exit, never by unwinding
    ShellHooks hooks;
    hooks.setup = [app](PageEventSink events) { app->state = app_setup(app->runtime, std::move(events)); };
    hooks.invoke = [app](std::string_view name, std::string args_text, CommandReply reply) {
        if (!invoke_handler(app->table, app->state, app->runtime, name, std::move(args_text), reply))
            reply(error(command_not_found_text(name)));
    };
    return hooks;
}
