// A folder of a run's own under the system's temporary folder ($TMPDIR, else /tmp), removed with
// all it holds when the run is over: by its owner, or by a signal that ends the process (an
// interrupt, SIGTERM, an abort: remove_at_ending_signal), so that a run stopped on the way
// leaves no folder behind either. A forked child's signal leaves its parent's folders alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim {

class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder() { remove(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Makes PREFIX-XXXXXX in the temporary folder; false with why in `error`.
    bool make(const std::string& prefix, std::string& error);
    // The folder, while it exists; empty before.
    const std::string& path() const { return path_; }
    // Removes it with everything in it (also when the signal handler could not be told of it).
    void remove();

private:
    std::string path_;
    pid_t owner_ = 0; // the process that made it
    int slot_ = -1;   // its place among the folders a signal removes
};

// Removes the folder `path` and everything in it, links not followed, doing only what a signal
// handler may (no memory is allocated). What cannot be removed stays.
void remove_tree(const char* path);

} // namespace sim
