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

boost::asio::awaitable<CriteriaResult> run_probe(std::shared_ptr<AppState> state, ProbeSpec spec) {
    const ProbeContext context = probe_context(state);
    co_return co_await run_latency_probe(context, std::move(spec));
}
