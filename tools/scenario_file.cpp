#include "tools/scenario_file.h"

#include <cstdio>

int scenario_refused(const cli::Command& command, const std::string& file, const std::string& error) {
    if (error.rfind(file + ": cannot read: ", 0) == 0) return command.failed(error);
    std::fprintf(stderr, "%s\n", error.c_str());
    return cli::kFailed;
}

bool load_scenario(const cli::Command& command, const std::string& file, sim::Scenario& out) {
    std::string error;
    if (sim::load_scenario(file, out, error)) return true;
    scenario_refused(command, file, error);
    return false;
}
