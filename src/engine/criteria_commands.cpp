#include "core/commands.hpp"

// Criteria test commands.
void add_criteria_commands(CommandTable&) {}
