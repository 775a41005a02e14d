#pragma once
// Our own child-process runner, beneath every outside-program runner (run_tool, run_cmd,
// run_version, run_with_timeout), which each add their own rules and texts on top.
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
    // spawn_failed: the child could not be started, or waiting for its end failed (then
    // its exit status is unknown, so it is never read as one).
    enum class Kind { exited, timed_out, spawn_failed };
    Kind kind = Kind::exited;
    int wait_status = 0;       // as waitpid reports it; Kind::exited only
    std::string out;           // raw bytes of standard output
    std::string err;           // raw bytes of standard error
    int spawn_errno = 0;       // Kind::spawn_failed only: the error of the start or of the wait
    bool exited_zero() const;  // a plain exit with code 0
};

// Sets up the process for running children; called once at start, before any thread is
// started. A parent may have left SIGCHLD ignored, and then the kernel reaps every child
// itself and no exit status can be read: its default comes back. A batch of stations needs
// several descriptors per station in flight: the soft limit of open files is raised to the
// hard limit (the runtime polls with epoll, so nothing relies on the low limit).
void prepare_process_for_children();

boost::asio::awaitable<ChildOutcome> run_child(ChildRequest request);

// The one text of a wait status, for every runner that shows one: "exit status: 1",
// "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string wait_status_text(int wait_status);

// For the tests: every later opening of a child's process descriptor fails with `err`, as
// when the system refuses it (0 restores the real call).
void fail_pidfd_open_for_tests(int err);
