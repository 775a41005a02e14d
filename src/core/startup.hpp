#pragma once
// Start-up: the setup hook that loads the configuration, builds the shared state and
// starts the role's long-running task.
#include <memory>

struct AppState;
class Runtime;

// Loads config.json (defaults on any failure), fills the start-up defaults in memory,
// builds AppState and starts the task of the stored role. Never fails.
std::shared_ptr<AppState> app_setup(Runtime& runtime);
