#include "engine/baseline_runners.hpp"

#include "core/text.hpp"
#include "rig/child_process.hpp"

using boost::asio::awaitable;

namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

std::string output_of(const ChildOutcome& outcome) {
    return is_blank(outcome.out) ? lossy_utf8(outcome.err) : lossy_utf8(outcome.out);
}

ChildRequest request_for(std::chrono::seconds limit, std::string program, std::vector<std::string> args) {
    ChildRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    request.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return request;
}

}  // namespace

awaitable<Result<ChildOutcome>> run_to_exit(std::chrono::seconds limit, std::string program,
                                            std::vector<std::string> args) {
    ChildOutcome outcome = co_await run_child(request_for(limit, program, std::move(args)));
    Result<ChildOutcome> finished = error("");
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            finished = error("spawn " + program + " failed: " + os_error_text(outcome.spawn_errno));
            break;
        case ChildOutcome::Kind::timed_out:
            finished = error(program + " timed out after " + std::to_string(limit.count()) + "s");
            break;
        case ChildOutcome::Kind::exited:
            finished = std::move(outcome);
            break;
    }
    co_return finished;
}

awaitable<Result<std::string>> run_cmd(std::chrono::seconds limit, std::string program,
                                       std::vector<std::string> args) {
    Result<ChildOutcome> finished = co_await run_to_exit(limit, program, std::move(args));
    if (!finished) {
        Result<std::string> failed = finished.take_error();
        co_return failed;
    }
    const ChildOutcome& outcome = finished.value();
    if (!outcome.exited_zero()) {
        const std::string err = lossy_utf8(outcome.err);
        const std::string line(first_line(err.empty() ? lossy_utf8(outcome.out) : err));
        co_return error(program + " exited " + wait_status_text(outcome.wait_status) + " — " + line);
    }
    co_return output_of(outcome);
}

awaitable<Result<std::string>> run_version(std::string program, std::vector<std::string> args) {
    ChildOutcome outcome = co_await run_child(request_for(std::chrono::seconds(3), program, std::move(args)));
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            co_return error("spawn " + program + " failed: " + os_error_text(outcome.spawn_errno));
        case ChildOutcome::Kind::timed_out:
            co_return error(program + " timed out");
        case ChildOutcome::Kind::exited:
            break;
    }
    co_return output_of(outcome);
}
