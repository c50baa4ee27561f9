// Long work told as it goes: the fault campaign's count of runs is one line that is written over
// on a terminal, and plain lines elsewhere.
#pragma once

#include <cstddef>
#include <cstdio>

namespace progress {

// "run N of M" on `out`: on a terminal one line, written over by the next and cleared before
// anything else is printed; elsewhere a line of its own each time.
class Counter {
public:
    Counter(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    // The count, once run `done` of `total` has been told.
    void show(std::size_t done, std::size_t total);
    // Takes the terminal's line off before other output goes there.
    void clear();

private:
    std::FILE* out_;
    bool terminal_;
    bool shown_ = false;
};

} // namespace progress
