#include "core/commands.hpp"

// Radio, station, traffic, measurement and monitor commands.
void add_rig_commands(CommandTable&) {}
