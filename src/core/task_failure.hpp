#pragma once
// How a long-lived task ends when it throws. Spawned with asio::detached, its exception
// would be dropped unseen and whatever it served would stop with nothing said; spawned with
// report_failure instead, it leaves a line on standard error and a call to its owner:
//
//     co_spawn(executor, accept_loop(...), report_failure("[agent] accept loop", mark_stopped));
#include <exception>
#include <functional>
#include <string>
#include <utility>

// Called with the exception's text (what() of a std::exception, else "unknown exception")
// on the thread the task ended on; it must not throw. An owner sets its status here; one
// whose status sits behind an async lock spawns the short task that takes the lock.
using TaskFailed = std::function<void(const std::string& error_text)>;

// The completion handler of co_spawn: a task that returns passes silently; one that throws
// writes "{what} ended by an exception: {text}" to standard error, then calls `on_failure`.
struct FailureReport {
    std::string what;
    TaskFailed on_failure;

    void operator()(std::exception_ptr failure) const;
    // A task with a value: the value is dropped.
    template <class Value>
    void operator()(std::exception_ptr failure, Value&&) const {
        (*this)(std::move(failure));
    }
};

FailureReport report_failure(std::string what, TaskFailed on_failure = {});
