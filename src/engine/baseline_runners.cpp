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

std::string first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

awaitable<Result<std::string>> run_cmd(std::chrono::seconds limit, std::string program,
                                       std::vector<std::string> args) {
    ChildOutcome outcome = co_await run_child(request_for(limit, program, std::move(args)));
    switch (outcome.kind) {
        case ChildOutcome::Kind::spawn_failed:
            co_return error("spawn " + program + " failed: " + os_error_text(outcome.spawn_errno));
        case ChildOutcome::Kind::timed_out:
            co_return error(program + " timed out after " + std::to_string(limit.count()) + "s");
        case ChildOutcome::Kind::exited:
            break;
    }
    if (!outcome.exited_zero()) {
        const std::string err = lossy_utf8(outcome.err);
        const std::string line = first_line(err.empty() ? lossy_utf8(outcome.out) : err);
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
