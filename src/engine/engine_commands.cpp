#include "core/commands.hpp"

// Catalogue, test run, report and baseline commands.
void add_engine_commands(CommandTable&) {}
