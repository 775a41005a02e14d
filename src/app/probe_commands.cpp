// The four latency-probe commands: each reads its optional `params` and runs its fixed probe
// with the Console's settings, its criteria results and its link to the Agent.
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "engine/probe.hpp"
#include "link/console_link.hpp"

namespace {
using SpecOf = ProbeSpec (*)(ProbeParams);

ProbeContext probe_context(const std::shared_ptr<AppState>& state) {
    // The callables keep the link alive for a load task that outlives its command.
    RemoteCall call = [link = state->console_link, status = state->console_status](
                          std::string method, Json params, std::chrono::seconds limit) {
        return remote_call(link, status, std::move(method), std::move(params), limit);
    };
    LinkedAddress reached = [link = state->console_link](std::string console_agent_addr) {
        return console_agent_address(link, std::move(console_agent_addr));
    };
    return ProbeContext{state->config, state->criteria_results, *state->runtime, std::move(call), std::move(reached)};
}

CommandBody probe_command(SpecOf spec_of) {
    return [spec_of](std::shared_ptr<AppState> state, const CommandArgs& args) -> boost::asio::awaitable<CommandResult> {
        auto params = args.optional_with("params", read_probe_params);
        if (!params) co_return params.take_error();
        const ProbeContext context = probe_context(state);
        CriteriaResult result = co_await run_latency_probe(context, spec_of(params->value_or(ProbeParams{})));
        co_return write_value(result);
    };
}
}  // namespace

void add_probe_commands(CommandTable& table) {
    table.push_back({"probe_basic_latency", probe_command(basic_latency_spec)});
    table.push_back({"wifi8_rel_p95_latency_run", probe_command(p95_latency_spec)});
    table.push_back({"wifi8_rel_stress_endurance_run", probe_command(stress_endurance_spec)});
    table.push_back({"wifi8_rel_p999_latency_run", probe_command(p999_latency_spec)});
}
