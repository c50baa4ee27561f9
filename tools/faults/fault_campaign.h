// The fault campaign's model of a run: what one boot of a scenario showed (the module's calls,
// the menu's openings and switches, the state at the end), the list of calls to fail, and the
// invariants each failing run is judged by against the clean run. docs/faults.md tells the
// whole campaign.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/trace/json_read.h"
#include "sim/scenario/scenario.h"

namespace faults {

// One trace line of a module call; a folded run of identical calls is one line.
struct Call {
    std::string op;
    std::string thread;
    int tid = 0;
    sim::Time t = 0;
    std::uint64_t occurrence = 0; // the first call of the line, counted per operation from boot
    std::uint64_t repeat = 1;
    int opening = 0;              // menu openings so far, this call's own included
    sim::JsonLine args;
    std::string signature;        // what makes two calls alike for the campaign
    std::string kind;             // what makes two calls of one kind: stretch, thread, operation
};

// One disc switch: the switch's own calls from the unmount on, and the image it brings in.
struct Switch {
    int opening = 0;
    std::vector<std::string> ops;
    std::optional<std::string> path;
};

using Served = std::optional<std::string>; // the image served; nullopt: none

struct Observation {
    std::vector<Call> calls;
    std::vector<Switch> switches;
    int openings = 0;
    std::vector<Served> served_at_opening; // what was served as each of the first two opened
    Served served_end;
    std::uint32_t alarm_end = 0;
    bool asleep_end = false;
    bool polls_after_last_opening = false; // the watcher went back to its poll loop
    std::vector<int> game_threads;
    std::vector<int> suspended_game;
    // Why the module's code stopped the boot ("" when it did not): a fault on the emulated CPU,
    // or code that ran on without a platform call past the kernel's bound.
    std::string stopped;
};

// Boots the scenario and runs it to its end, watching it. False, with `error`, when it
// cannot boot.
bool observe(const sim::Scenario& scenario, const sim::RunOptions& options, Observation& out,
             std::string& error);

// A call to fail: `fail OP call N`.
struct Fault {
    std::string op;
    std::uint64_t call = 0;
    const Call* clean = nullptr; // the call in the clean run
};

// Which calls of the clean run fail: the first occurrence of every trace line (every), of every
// line not alike an earlier one of its stretch of the run (alike), or of the first line of each
// operation a thread calls in a stretch (coarse).
enum class Selection { every, alike, coarse };

// The calls of the clean run to fail, in trace order.
std::vector<Fault> fault_list(const Observation& clean, Selection selection);

// Why a scenario cannot serve the campaign ("" when it can).
std::string campaign_problem(const Observation& clean);

struct Finding {
    std::string invariant; // ended, thawed, alarm, disc, recovers
    std::string what;
    std::string expected;  // why the rules require it; empty: a break
};

// The invariants a run broke, each with the rule that requires it where one does. `fault` is
// null for the clean run.
std::vector<Finding> judge(const sim::Scenario& scenario, const Observation& clean,
                           const Fault* fault, const Observation& run);

} // namespace faults
