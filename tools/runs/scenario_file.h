// A scenario file as the commands read it, and how they tell why one cannot run.
#pragma once

#include <optional>
#include <string>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"

// Whether `error`, from sim::load_scenario of `file`, says the file could not be read (rather
// than that it holds a mistake).
bool scenario_unreadable(const std::string& file, const std::string& error);

// Tells why a scenario was refused: a mistake in it as the parser says it ("FILE:LINE: what is
// wrong"), a file that cannot be read as the command's failure. Returns 1.
int scenario_refused(const cli::Command& command, const std::string& file, const std::string& error);

// Reads and parses a scenario file (sim::load_scenario); false after telling why it is refused.
// `module_given`: the command line names the module, and the scenario's image is not needed.
bool load_scenario(const cli::Command& command, const std::string& file, sim::Scenario& out,
                   bool module_given = false);

// The exit status 2, told, when a command's --prx asks for the emulated CPU this build lacks.
std::optional<int> emulated_cpu_absent(const char* command);

// The module a command that boots one takes (run, check, demo, faults, play): --module FILE, a
// shared object, or --prx FILE, the module image on the emulated CPU; at most one of them.
struct ModuleOptions {
    std::optional<std::string> module_file, prx_file;

    // Declares the two options; `prx_more` ends the help of --prx.
    void add(cli::Command& command, const std::string& prx_more = "");
    // After parsing: the exit status 2 when --prx asks for the emulated CPU this build lacks.
    std::optional<int> absent(const char* command) const;
    // Sets the run's module from what was given; one given boots in place of a stick's plug-in
    // list.
    void apply(sim::RunOptions& options) const;
    // The option given, as a command line that runs the same module again writes it
    // (" --prx FILE"); "" for none.
    std::string arguments() const;
};

// What a command may set over its scenario's own set-up (run, check, play): --mode N, the
// firmware extension's UMD mode written into its record, and --format N, the display's pixel
// format.
struct ScenarioOverrides {
    std::optional<int> mode;
    std::optional<std::uint32_t> format;

    void add(cli::Command& command);
    void apply(sim::Scenario& scenario) const;
};
