#pragma once
// Our own child-process runner, beneath every outside-program runner (run_tool, run_cmd,
// run_version, run_with_timeout), which each add their own rules on top.
//
// The child gets an argument list (never a shell), stdin from /dev/null, an empty signal
// mask and default dispositions, and no inherited descriptor above 2. Both pipes are read
// at once. A child that overruns its limit is abandoned, not killed; it is still reaped
// by pid when it ends, so no zombie stays. Only our own children are ever waited for.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/text.hpp"  // os_error_text, for the spawn errors

struct ChildRequest {
    std::string program;  // looked up on PATH
    std::vector<std::string> args;
    // None: wait as long as it takes.
    std::optional<std::chrono::milliseconds> time_limit;
    // False: stop at the child's exit and take what the pipes hold then, without waiting
    // for them to close (a daemon that forks keeps them open).
    bool wait_for_pipes = true;
};

struct ChildOutcome {
    enum class Kind { exited, timed_out, spawn_failed };
    Kind kind = Kind::exited;
    int wait_status = 0;       // as waitpid reports it; Kind::exited only
    std::string out;           // raw bytes of standard output
    std::string err;           // raw bytes of standard error
    int spawn_errno = 0;       // Kind::spawn_failed only
    bool exited_zero() const;  // a plain exit with code 0
};

boost::asio::awaitable<ChildOutcome> run_child(ChildRequest request);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string wait_status_text(int wait_status);
