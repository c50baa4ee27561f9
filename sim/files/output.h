// Files written: each appears under its name whole or not at all.
//
// An output is written into a temporary file beside its name (NAME.partial-XXXXXX, in the same
// folder, so that the rename which gives it the name replaces the old file in one step) and
// takes the name only once it is complete. So a file the name already holds is lost neither to
// a run that fails nor to one that is stopped by a signal, and whoever reads the name sees the
// old file or the new one, never half of one. A name that cannot be written (its folder missing
// or not writable, a folder of that name) fails when the output is opened, before any work is
// done for it. A name that is a device, a pipe or a socket (/dev/null, /dev/stdout) holds no file
// to keep and is written straight into; a name that is a link to a file writes the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace sim {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { drop(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary beside `name`; false with "NAME: REASON" in `error`.
    bool open(const std::string& name, std::string& error);
    bool is_open() const { return stream_ != nullptr; }
    // Where the content goes, while open.
    std::FILE* stream() const { return stream_; }
    const std::string& name() const { return name_; }
    // Where the content is until it takes its name (the temporary, or the name itself when it
    // is written straight into), for a check that reads it back before it is committed.
    const std::string& written() const { return partial_.empty() ? target_ : partial_; }

    // The content is complete: the temporary is closed and takes the name. False with "NAME:
    // cannot be written: REASON" in `error` when a write failed on the way or the file cannot
    // take its name; the temporary is then removed and the name holds what it held before.
    bool commit(std::string& error);
    // The content is not wanted: the temporary is removed, and the name holds what it held
    // before. Nothing happens when nothing is open.
    void drop();

private:
    std::string name_;    // as given, for messages
    std::string target_;  // the file that takes the content: the name, or the file it links to
    std::string partial_; // the temporary beside it; empty when the name is written straight into
    std::FILE* stream_ = nullptr;
    int slot_ = -1;       // its place among the temporaries a signal removes
    pid_t owner_ = 0;     // the process that made it (a forked child leaves it alone)
};

// Sets the handler of the signals that end a process by default (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGABRT; one a program handles itself or ignores stays as it is), once: it removes the
// paths handed to remove_at_ending_signal, then lets the signal end the process as it would have.
// The first path handed to it sets it too.
void catch_ending_signals();

// Has that handler remove `path` when a signal ends this process (a file: an output's temporary;
// with `folder`, a folder with all it holds: a run's temporary memory stick), until
// keep_at_ending_signal gives back the slot it returns (-1: more are held at once than the
// handler looks after, and this one is only its owner's to remove). A forked child's signal
// leaves the paths of its parent alone.
int remove_at_ending_signal(const std::string& path, bool folder);
void keep_at_ending_signal(int slot);

// Writes `size` bytes as the file `name` (open, write, commit); false with why in `error`.
bool write_file(const std::string& name, const void* data, std::size_t size, std::string& error);

// A folder a command writes its files into (the demo's --out, a run's --shots, play's
// --capture), made when missing. One run at a time holds it: a second run naming the same folder
// waits until the first has let go (`waiting` is called once, to say so), so that the files of
// two runs never mix in one folder. The hold is the system's lock on the folder itself: nothing
// is written for it, and a run that ends in any way lets go.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // False with "FOLDER: REASON" in `error` when it cannot be made or held.
    bool open(const std::string& folder, const std::function<void()>& waiting, std::string& error);

private:
    int fd_ = -1;
};

} // namespace sim
