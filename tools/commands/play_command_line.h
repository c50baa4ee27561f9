// play's command line, apart from its window: a build without the window prints the same help
// and tells the same usage errors before it says what it lacks. Also the rule that an output
// of a run never writes over what the run reads, nor over another output, nor on the stick.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/play/play.h"
#include "tools/runs/outputs.h"
#include "tools/runs/scenario_file.h"

struct PlayCommandLine {
    // Declares play's options on `command`, bound to the fields below.
    PlayCommandLine();

    // Reads the arguments after argv[0] and checks what can be checked without the scenario.
    // nullopt: go on with the run; otherwise the exit status to return at once (the help
    // printed, a usage error told).
    std::optional<int> parse(int argc, char** argv);

    // The files of the run the command line names: those it writes and those it reads.
    std::vector<outputs::Named> files_written() const;
    std::vector<outputs::Named> files_read() const;

    cli::Command command;
    play::Options options;
    ScenarioOverrides overrides;
    ModuleOptions module;
    long scale = 2;
    std::optional<long> frames;
    std::optional<std::string> capture, record_file, trace_file;
    bool step_shots = false;
};

// Bad usage, told, when an output would write over what the run reads or over another output
// (outputs::overlap), or lies in the --stick folder, the whole of which the handheld may read
// and where the output's temporary would appear while the run goes. nullopt when none does.
std::optional<int> outputs_clash(const PlayCommandLine& line, const std::vector<outputs::Named>& written,
                                 const std::vector<outputs::Named>& read);
