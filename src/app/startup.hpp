#pragma once
// Start-up: the setup hook that loads the configuration, builds the shared state and
// starts the role's long-running task.
#include <memory>

#include "core/config.hpp"
#include "shell/shell.hpp"

struct AppState;
class Runtime;

std::shared_ptr<AppState> make_app_state(Config cfg, Runtime& runtime);

// Loads config.json (defaults on any failure), fills the start-up defaults in memory,
// builds AppState and starts the task of the stored role, which reaches the page through
// `events`. Never fails.
std::shared_ptr<AppState> app_setup(Runtime& runtime, PageEventSink events = {});


// The start-up hook and the dispatcher the window shell runs, around one runtime, one
// command table and the state the hook builds. Lives until the process ends.
ShellHooks application_hooks();
