#include "app/probe_context.hpp"

#include "app/app_state.hpp"
#include "core/runtime.hpp"
#include "link/console_link.hpp"

ProbeContext probe_context(const std::shared_ptr<AppState>& state, LoadWaits load_waits) {
    // The callables keep the link alive for a load task that outlives its command.
    RemoteCall call = [link = state->console_link](std::string method, Json params, std::chrono::seconds limit) {
        return remote_call(link, std::move(method), std::move(params), limit);
    };
    LinkedAddress reached = [link = state->console_link](std::string console_agent_addr) {
        return console_agent_address(link, std::move(console_agent_addr));
    };
    return ProbeContext{state->config,    state->criteria_results, state->runtime,
                        std::move(call), std::move(reached),     load_waits};
}

namespace {
// Holds the state's probe flag for as long as it lives.
class ProbeTurn {
public:
    explicit ProbeTurn(std::shared_ptr<std::atomic<bool>> running) : running_(std::move(running)) {
        bool idle = false;
        held_ = running_->compare_exchange_strong(idle, true);
    }
    ~ProbeTurn() {
        if (held_) running_->store(false);
    }
    ProbeTurn(const ProbeTurn&) = delete;
    ProbeTurn& operator=(const ProbeTurn&) = delete;
    bool held() const { return held_; }

private:
    std::shared_ptr<std::atomic<bool>> running_;
    bool held_ = false;
};
}  // namespace

boost::asio::awaitable<Result<CriteriaResult>> run_probe(std::shared_ptr<AppState> state, ProbeSpec spec) {
    const ProbeTurn turn(state->latency_probe_running);
    if (!turn.held()) co_return error(probe_busy_text);
    const ProbeContext context = probe_context(state);
    co_return co_await run_latency_probe(context, std::move(spec));
}
