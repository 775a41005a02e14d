#pragma once
// The two runners of the readiness checks. Unlike the rig's runner, a blank standard output
// gives way to standard error (many tools print their version there), and run_version
// accepts any exit status.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.hpp"
#include "rig/child_process.hpp"

// Runs `program` (no shell) under `limit` and gives its outcome once it has exited, or the
// error "spawn P failed: E" or "P timed out after Ns". An overrunning child is abandoned.
boost::asio::awaitable<Result<ChildOutcome>> run_to_exit(std::chrono::seconds limit, std::string program,
                                                         std::vector<std::string> args);

// Runs `program` (no shell) under `limit`; an overrunning child is abandoned, not killed.
// Errors: "spawn P failed: E", "P timed out after Ns", "P exited STATUS — FIRST LINE".
boost::asio::awaitable<Result<std::string>> run_cmd(std::chrono::seconds limit, std::string program,
                                                    std::vector<std::string> args);

// As run_cmd with 3 s, any exit status accepted; a time-out gives "P timed out".
boost::asio::awaitable<Result<std::string>> run_version(std::string program, std::vector<std::string> args);

// Looks `host` up (lookup_host) and connects to `port` over TCP within 3 s, the lookup
// included, then closes; nothing is sent. None: the deadline came first (a lookup still
// running is then left to end by itself); else success or the system's error text.
boost::asio::awaitable<std::optional<Status>> connect_within(std::string host, std::string port);

// An argument list from words, built before the co_await that takes it (core/runtime.hpp).
template <class... Words>
std::vector<std::string> tool_args(Words&&... words) {
    std::vector<std::string> args;
    args.reserve(sizeof...(Words));
    (args.emplace_back(std::forward<Words>(words)), ...);
    return args;
}
