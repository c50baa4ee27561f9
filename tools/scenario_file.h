// A scenario file as the commands read it, and how they tell why one cannot run.
#pragma once

#include <string>

#include "sim/scenario/scenario.h"
#include "tools/cli.h"

// Tells why a scenario was refused: a mistake in it as the parser says it ("FILE:LINE: what is
// wrong"), a file that cannot be read as the command's failure. Returns 1.
int scenario_refused(const cli::Command& command, const std::string& file, const std::string& error);

// Reads and parses a scenario file (sim::load_scenario); false after telling why it is refused.
bool load_scenario(const cli::Command& command, const std::string& file, sim::Scenario& out);
