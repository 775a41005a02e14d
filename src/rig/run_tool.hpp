#pragma once
// The rig's runner of outside programs, and the root test built on it.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

// Runs a program under a time limit; only a plain exit with code 0 succeeds. The answer
// is its whole standard output (lossy UTF-8, not trimmed).
boost::asio::awaitable<Result<std::string>> run_tool(std::string program, std::vector<std::string> args,
                                                     std::chrono::milliseconds limit);

// `id -u` answers 0.
boost::asio::awaitable<bool> is_root();
