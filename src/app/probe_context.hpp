#pragma once
// What the latency probe gets of the shared state: the Console's settings, its criteria
// results, and its link to the Agent as callables.
#include <memory>

#include "engine/probe.hpp"

struct AppState;

// The waits for the load are the probe's own unless a test shortens them.
ProbeContext probe_context(const std::shared_ptr<AppState>& state, LoadWaits load_waits = {});

inline constexpr const char* probe_busy_text = "another latency probe is running";

// Runs the probe `spec` describes with the state's context and stores its result; fails with
// probe_busy_text while another probe of the state runs (two would disturb each other).
boost::asio::awaitable<Result<CriteriaResult>> run_probe(std::shared_ptr<AppState> state, ProbeSpec spec);
