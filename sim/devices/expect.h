// A scenario's expectations, checked as the run goes: at the scheduling point of their time, on
// the timeline's thread like any other event, or once the run has ended. A failed expectation
// is kept with what was found and the run goes on; the commands tell the outcomes.
//
// What is checked is read from the devices and the kernel directly (the disc served, the wake
// alarm, the drive's status, the threads' states, the display), and from the trace for what
// only the module's calls tell (the menu, `seen` and `unseen`), so those need a trace that keeps
// its lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/trace/trace.h"

namespace sim {

class Devices;

struct ExpectOutcome {
    // The expectation, in the scenario the run holds.
    const ScenarioExpect* expect = nullptr;
    // Its time; nullopt: the end.
    std::optional<Time> at;
    // The virtual time it was checked at.
    Time checked = 0;
    bool ok = false;
    // What was found instead, when not ok ("menu closed", "ms0:/ISO/a.iso").
    std::string found;

    // "NAME:LINE: at 2s expected menu open, found menu closed"; NAME is the scenario's name.
    std::string message(const std::string& name) const;
};

class Expectations {
public:
    explicit Expectations(Devices& devices) : devices_(devices) {}
    Expectations(const Expectations&) = delete;
    Expectations& operator=(const Expectations&) = delete;

    // Checks `e` now; `at` is its time in the timeline, nullopt at the end.
    void check(const ScenarioExpect& e, std::optional<Time> at);

    const std::vector<ExpectOutcome>& outcomes() const { return outcomes_; }
    std::size_t failed() const;

private:
    // A place in the trace: the lines written, and the calls the line held back for folding
    // counted then (0: none was held).
    struct Mark {
        std::size_t lines = 0;
        std::uint64_t held = 0;
    };
    // The menu as the module's calls show it, read up to a line of the trace.
    struct Menu {
        bool open = false;
        long long tid = 0;      // the thread that opened it
        bool after_draw = false; // its last call was a draw's data cache write-back
    };

    std::string found(const ScenarioExpect& e);
    std::string found_threads(const ScenarioExpect& e);
    std::string found_shot(const ScenarioExpect& e);
    std::string found_in_trace(const ScenarioExpect& e);
    std::string found_menu(const ScenarioExpect& e);
    Mark mark() const;

    Devices& devices_;
    std::vector<ExpectOutcome> outcomes_;
    // Expectations of one time share their window of the trace: from the mark of the previous
    // time's first check (the boot for the first) to now.
    std::optional<std::optional<Time>> group_;
    Mark window_, group_mark_;
    std::string window_from_ = "the boot"; // where the window begins, for messages
    // The menu read from the trace's kept lines up to `menu_lines_`.
    Menu menu_;
    std::size_t menu_lines_ = 0;
};

} // namespace sim
