// The rig's runner: only a plain exit with code 0 succeeds.
#include "rig/run_tool.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"
#include "rig/child_process.hpp"

namespace asio = boost::asio;

namespace {
// The outcome in the runner's words.
Result<std::string> tool_result(const std::string& program, const ChildOutcome& outcome) {
    // Only the exited case leaves the switch, so the wait status is read only when the child ended
    // within its limit.
    switch (outcome.kind) {
    case ChildOutcome::Kind::spawn_failed:
        return error(program + " spawn: " + os_error_with_number(outcome.spawn_errno));
    case ChildOutcome::Kind::timed_out:
        return error(program + " timed out");
    case ChildOutcome::Kind::exited:
        break;
    }
    // The error carries the wait status and the trimmed standard error, which is often the tool's
    // one explanation of its failure.
    if (!outcome.exited_zero())
        return error(program + " exited " + wait_status_text(outcome.wait_status) + " — " +
                     std::string(trim_space(lossy_utf8(outcome.err))));
    return lossy_utf8(outcome.out);
}
}  // namespace

asio::awaitable<Result<std::string>> run_tool(std::string program, std::vector<std::string> args,
                                              std::chrono::milliseconds limit) {
    // The name is copied into the request rather than moved, because tool_result still needs it
    // once the child has ended.
    ChildRequest request{program, std::move(args), limit, true};
    ChildOutcome outcome = co_await run_child(std::move(request));
    Result<std::string> result = tool_result(program, outcome);
    co_return result;
}

asio::awaitable<bool> is_root() {
    std::vector<std::string> args{"-u"};
    Result<std::string> out = co_await run_tool("id", std::move(args), std::chrono::seconds(2));
    // A failed run counts as not root. The ok() test must come first, since a failed result holds
    // no value, and trimming turns "0\n" into "0".
    const bool root = out.ok() && trim_space(out.value()) == "0";
    co_return root;
}
