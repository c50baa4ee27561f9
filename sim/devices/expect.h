// A scenario's expectations, checked as the run goes: at the scheduling point of their time, on
// the timeline's thread like any other event, or once the run has ended. A failed expectation
// is kept with what was found and the run goes on; the commands tell the outcomes.
//
// What is checked is read from the devices and the kernel directly (the disc served, the wake
// alarm, the drive's status, the threads' states, the display), and from the trace for what
// only the module's calls tell (the menu, `seen` and `unseen`). Those read each trace line as
// it is written and keep what they found, not the lines: a run of any length keeps no more for
// them than its expectations.
#pragma once

#include <cstddef>
#include <map>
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
    ~Expectations();
    Expectations(const Expectations&) = delete;
    Expectations& operator=(const Expectations&) = delete;

    // Once the scenario is final, before the run: the expectations to come, in the order they
    // are checked (the timeline's, then those of the end), and the trace's lines read from
    // then on where one of them reads the trace.
    void attach(const Scenario& scenario, Trace& trace);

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
    // A `seen` or `unseen` of a group, with what its window has shown of it so far.
    struct Watch {
        int line = 0; // the expectation's line, which no other has
        ScenarioExpect expect;
        std::string name_text; // its name as the trace's lines write it: "call":"NAME"
        bool found = false;
        Time found_t = 0;
        std::string found_line;
    };
    // The expectations of one time, or of the end, which look at one window of the trace
    // together: from the first check of the group before them (the boot for the first) to
    // their check.
    struct Group {
        std::optional<Time> at;
        std::vector<Watch> watches;
        Mark from;
        std::string since;    // where its window begins, for messages: "the boot", "2s"
        bool reading = false; // its window has begun
        bool checking = false; // its first expectation has been checked
    };

    std::string found(const ScenarioExpect& e);
    std::string found_threads(const ScenarioExpect& e);
    std::string found_shot(const ScenarioExpect& e);
    std::string found_in_trace(const ScenarioExpect& e);
    std::string found_menu(const ScenarioExpect& e);
    Mark mark() const;
    // A trace line as it is written.
    void read(const std::string& text);
    // Whether `text`, the line numbered `index` (the held line: `written`), is one that
    // `w` of a group whose window began at `from` looks for.
    static bool matches(const Watch& w, const Mark& from, const std::string& text, std::size_t index);
    static void read_menu(Menu& m, const std::string& text);

    Devices& devices_;
    Trace* trace_ = nullptr; // the trace it reads, through its reader
    std::size_t reader_ = 0;
    std::vector<ExpectOutcome> outcomes_;
    std::vector<Group> groups_;
    std::size_t group_ = 0;    // the group checked now, or next
    std::size_t lines_ = 0;    // the trace's lines read
    bool menu_watched_ = false; // an expectation asks for the menu
    Menu menu_;                // read up to the last line written
    std::map<std::string, int> shot_references_; // each `expect shot` picture, with its count
};

// Where a failed `expect shot` of `reference` (FILE.png) writes the picture the display showed:
// beside it as FILE.actual.png, or FILE.LINE.actual.png when the scenario holds several
// expectations of that picture, so that none writes over another's.
std::string actual_picture(const std::string& reference, int line, bool several);

} // namespace sim
