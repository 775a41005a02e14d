// The four latency-probe commands: each reads its optional `params` and runs its fixed probe
// with the Console's settings, its criteria results and its link to the Agent.
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "engine/probe.hpp"

namespace {
using SpecOf = ProbeSpec (*)(ProbeParams);

// Until the Console's link is part of the program, no Agent is ever connected.
boost::asio::awaitable<Result<Json>> remote_call_unlinked(std::string, Json, std::chrono::seconds) {
    co_return error("console not connected \u2014 pair to an agent first");
}

boost::asio::awaitable<std::optional<boost::asio::ip::address>> linked_address_unlinked(std::string) {
    co_return std::nullopt;
}

CommandBody probe_command(SpecOf spec_of) {
    return [spec_of](std::shared_ptr<AppState> state, const CommandArgs& args) -> boost::asio::awaitable<CommandResult> {
        auto params = args.optional_with("params", read_probe_params);
        if (!params) co_return params.take_error();
        GuardedConfig config;
        config.value = state->config_copy();
        const ProbeContext context{config, state->criteria_results, *state->runtime, remote_call_unlinked,
                                   linked_address_unlinked};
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
