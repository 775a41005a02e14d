#pragma once
// The probe commands' rows and what they hand the probe of the shared state.
#include <memory>

#include "core/commands.hpp"
#include "engine/probe.hpp"

struct AppState;

// The Console's settings, criteria results and link, for one probe run; the waits for the
// load are the probe's own unless a test shortens them.
ProbeContext probe_context(const std::shared_ptr<AppState>& state, LoadWaits load_waits = {});
