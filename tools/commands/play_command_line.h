// play's command line, apart from its window: a build without the window prints the same help
// and tells the same usage errors before it says what it lacks. Also the rule that an output
// of a run never writes over what the run reads, nor over another output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/play/play.h"
#include "tools/runs/scenario_file.h"

// A host file a run reads or writes, and what messages call it ("--record r.scn").
struct RunFile {
    std::string file;
    std::string what;
};

struct PlayCommandLine {
    // Declares play's options on `command`, bound to the fields below.
    PlayCommandLine();

    // Reads the arguments after argv[0] and checks what can be checked without the scenario.
    // nullopt: go on with the run; otherwise the exit status to return at once (the help
    // printed, a usage error told).
    std::optional<int> parse(int argc, char** argv);

    // The files of the run the command line names: those it writes and those it reads.
    std::vector<RunFile> outputs() const;
    std::vector<RunFile> inputs() const;

    cli::Command command;
    play::Options options;
    ScenarioOverrides overrides;
    ModuleOptions module;
    long scale = 2;
    std::optional<long> frames;
    std::optional<std::string> capture, record_file, trace_file;
    bool step_shots = false;
};

// Why writing `outputs` would lose a file: one that the run reads (`inputs`, or anything in the
// folder `stick`, the whole of which the handheld may read), or another output. Empty when
// none would. An output is written beside its name and renamed onto it, so it replaces the
// entry its name makes (a link there, not what the link points to).
std::string outputs_clash(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs,
                          const std::optional<std::string>& stick);
