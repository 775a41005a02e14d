#pragma once
// Start-up: the setup hook that loads the configuration, builds the shared state and
// starts the role's long-running task.
#include <memory>

#include "link/link_status.hpp"

struct AppState;
class Runtime;

// Loads config.json (defaults on any failure), fills the start-up defaults in memory,
// builds AppState and starts the task of the stored role. Never fails. `events` reaches the
// page (the window shell's emitter).
std::shared_ptr<AppState> app_setup(Runtime& runtime, PageEventSink events = {});
