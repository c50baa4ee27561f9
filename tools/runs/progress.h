// Long work told as it goes. A scenario's run goes in slices of virtual time, so that a command
// can tell after each what happened in it, at once and not at the end; the fault campaign's
// count of runs is one line that is written over on a terminal, and plain lines elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"

namespace progress {

// The virtual time of a slice: a tenth of a second, some six frames of the display.
inline constexpr sim::Time kSlice = 100000;

// Runs `run` to `end` (its scenario's end) as ScenarioRun::run does, calling `told` after each
// slice and once more after the end events. A stretch the handheld slept through, which virtual
// time jumps over, is one slice.
void run_in_slices(sim::ScenarioRun& run, sim::Time end, const std::function<void()>& told);

// The trace lines written since the last call of each(), those `wanted` (all: none given)
// taken as the trace writes them, so that a trace that keeps no lines gives them too.
class NewLines {
public:
    explicit NewLines(sim::Trace& trace, std::function<bool(const std::string&)> wanted = {});
    ~NewLines();
    NewLines(const NewLines&) = delete;
    NewLines& operator=(const NewLines&) = delete;
    template <class F> void each(F&& f) {
        for (const std::string& line : lines_) f(line);
        lines_.clear();
    }

private:
    sim::Trace& trace_;
    std::size_t reader_;
    std::vector<std::string> lines_;
};

// The button word of a `buttons` event in the scenario language's short names; the disc's bit
// is told only when it is clear.
std::string button_names(std::uint32_t held);

// A virtual time as the steps show it: seconds with `decimals` places.
std::string seconds(sim::Time t, int decimals);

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
