// The files and folders a command writes (sim/files/output.h), each opened before the command's
// work starts, so that an output that cannot be made is refused before anything runs, and each
// told in the command's words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/files/output.h"
#include "tools/cli/cli.h"

namespace outputs {

// What an output option writes. Its value's name must say so, as every file's name does
// (sim/files/names.h): .png for a picture, .raw for raw pixels, neither for anything else.
enum class Writes { picture, picture_or_raw, other };

// The check of an output option's value: a name that says another kind of file is bad usage,
// told as "--out writes a PNG picture: its name must end in .png, not 'x.txt'". `what` names the
// file an `other` option writes ("JSON Lines").
CLI::Validator named_for(Writes writes, const std::string& what = "");

// A file a command reads or writes, with what its command line calls it ("SCENARIO", "--trace").
struct Named {
    std::string called;
    std::optional<std::string> file; // none: not given
};

// Bad usage when an output names the same file as an input or another output of the command
// (by any name: a link, another path to it), which it would write over: the exit status 2, told as
// "SCENARIO and --record name the same file". nullopt when every output is a file of its own.
std::optional<int> overlap(const cli::Command& command, const std::vector<Named>& inputs,
                           const std::vector<Named>& outputs);

// Bad usage when an output lies in `folder`, a folder the command's `reader` ("run") only reads
// (a memory stick of the user's), by its own name or through a link there: told as "--trace
// FILE lies in the --stick folder DIR, which the run only reads". nullopt when none does or no
// folder is given.
std::optional<int> outside(const cli::Command& command, const std::vector<Named>& written, const Named& folder,
                           const std::string& reader);

// Holds `folder` (made when missing) for this command; when another run holds it, says so on
// standard error and waits. False after telling why it cannot be made or held.
bool hold_folder(const cli::Command& command, sim::OutputFolder& held, const std::string& folder);

// Opens `out` for `name`, when a name is given. False after telling why it cannot be made.
bool open(const cli::Command& command, sim::OutputFile& out, const std::optional<std::string>& name);

// Gives the complete content its name (nothing when not open). False after telling why not.
bool commit(const cli::Command& command, sim::OutputFile& out);

} // namespace outputs
