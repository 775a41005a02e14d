#include "core/task_failure.hpp"

#include <iostream>

namespace {
std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

void FailureReport::operator()(std::exception_ptr failure) const {
    if (!failure) return;
    const std::string text = exception_text(failure);
    // One write, so that lines of tasks ending at once on other threads do not interleave.
    std::cerr << (what + " ended by an exception: " + text + "\n") << std::flush;
    if (on_failure) on_failure(text);
}

FailureReport report_failure(std::string what, TaskFailed on_failure) {
    return FailureReport{std::move(what), std::move(on_failure)};
}
