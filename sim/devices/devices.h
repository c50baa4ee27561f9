// The devices of one boot and the scenario that drives them: the memory stick, the buttons, the
// display, the system controller, the UMD drive, the firmware extension and the game, set up as
// the scenario says, and the timeline thread that plays its events.
//
// The boot comes first: the system threads, the module's start, then the game. Then the
// timeline, a system thread of priority 16, plays the events: an event at TIME happens at the
// first scheduling point at or after TIME. Events at the very end time still take effect (buttons,
// the disc, failures, a shot), but no thread runs after the end, so a `stop` or `spawn` there
// has nothing left to act on.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/buttons.h"
#include "sim/devices/display.h"
#include "sim/devices/expect.h"
#include "sim/devices/extension.h"
#include "sim/devices/game.h"
#include "sim/kernel/handheld.h"
#include "sim/devices/memstick.h"
#include "sim/scenario/scenario.h"
#include "sim/devices/syscon.h"
#include "sim/devices/umd.h"
#include "sim/files/temporary.h"

namespace sim {

inline constexpr int kTimelinePriority = 16;
inline constexpr int kSpawnPriority = 40;     // threads of a module started later
inline constexpr Time kSpawnDelay = 10000;    // what they are busy with
inline constexpr const char* kIniName = "quillomaret.ini";

struct RunOptions {
    // What messages call the scenario (its file's name).
    std::string name = "scenario";
    // The module's shared object.
    std::string module_file = default_module_file();
    // The module's kernel module image, run on the emulated CPU; empty: the scenario's
    // `module ... prx FILE`, or else the shared object.
    std::string image_file;
    // Where shots go; none: shots are traced but not written.
    std::optional<std::string> shots;
    // Also write FILE.raw beside each shot.
    bool raw = false;
    // Where the trace goes besides memory.
    std::FILE* trace_stream = nullptr;
    // Whether the trace keeps its lines in memory for whoever reads them after the run. A run
    // that keeps none still hands each line to the stream and to the trace's readers (its
    // expectations, what a command tells as the run goes), so that a run of any length holds
    // no more of its trace than they keep.
    bool keep_trace = true;
    // The host folder that is ms0:/; empty: a fresh temporary folder, removed afterwards.
    std::string stick_folder;
    // The folder holds a stick already, used as it is: what the scenario's file, dir, link and
    // ini lines set up must be on it, and nothing is made (a line it does not hold is refused
    // at its line).
    bool stick_as_it_is = false;
    // Whether a plug-in list on the stick (seplugins/game.txt) boots its modules when the
    // scenario names no module; false when the command line names the module.
    bool plugin_list = true;
    // The stick's directories listed in the host folder's order (MemoryStick::list_in_host_order).
    bool host_order = false;
};

// Makes `folder` the run's memory stick, kept after the run: a new or empty folder (made here
// if it is not there) is filled as the scenario says, so that the same run can be made on it
// again; one that holds something is a stick already, used as it is (stick_as_it_is). "" or
// why the folder cannot be the stick.
std::string keep_stick_in(RunOptions& options, const std::string& folder);
// Whether `folder` holds a stick already, to be used as it is: a folder that holds anything (or
// cannot be listed). A folder that is not there holds none.
bool holds_a_stick(const std::string& folder);

// Fills `stick` with the scenario's files, directories and links, in the order of their lines,
// and its `ini` beside the module, or with `as_it_is` checks that a stick the user gave holds
// each as the scenario would make it: "" or "NAME:LINE: what is wrong". A handheld that is not
// the simulated one (PPSSPP's memory stick) is laid out by the same rules.
std::string lay_out_stick(MemoryStick& stick, const Scenario& scenario, const std::string& name,
                          bool as_it_is = false);

class Devices {
public:
    Devices(Handheld& handheld, Scenario& scenario, const std::string& stick_root,
            const RunOptions& options);
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // The devices of the boot in progress on this host thread.
    static Devices* current();

    // Fills the stick as the scenario says: "" or "NAME:LINE: what is wrong".
    std::string set_up_stick();
    // Once the handheld has booted: the timeline thread, the game after the module, the end
    // event's members.
    void attach();
    // After the run has reached the end: the events of the end time.
    void play_end_events();

    // An event from outside the scenario, as a person at the handheld makes it: a hold, a
    // release or a shot, at the current time or later, from the host between runs. It joins
    // the run's timeline after every event of its time or earlier and plays as they do, on the
    // timeline's thread, so that the timeline, written out afterwards, is a scenario that
    // replays the run exactly. Its `line` is 0, as it comes from no line of the scenario. A
    // hold (or release) of the same time as an added hold (release) just before it, which has
    // not played yet, joins that one.
    void add_event(const ScenarioEvent& event);

    // The whole handheld sleeps at once, from the kernel's stack: until the wake alarm if it
    // lies ahead, otherwise until the scenario's next `power`, otherwise until the end. No
    // thread runs meanwhile and the display is dark; on waking, mode 3's driver takes up the
    // recorded path.
    void sleep();
    bool asleep() const { return asleep_; }

    Handheld& handheld() { return handheld_; }
    // The run's scenario; its timeline holds the events added since the boot.
    const Scenario& scenario() const { return scenario_; }
    // The id of the thread that plays the timeline.
    int timeline_thread() const { return timeline_thread_; }

    MemoryStick stick;
    Buttons buttons;
    Display display;
    Syscon syscon;
    UmdDrive umd;
    Extension extension;
    Game game;

    // What went wrong during the run without stopping it (a shot that could not be written).
    std::vector<std::string> problems;
    // Each shot's file under the shots directory that could not be written, with why.
    std::map<std::string, std::string> unwritten_shots;

    // The scenario's expectations checked so far, with what each found.
    Expectations expectations{*this};

    // For a front end that shows the handheld as it runs; called on the kernel's side as the
    // thing happens, so they must neither block nor call into the kernel.
    // A `shot` of the timeline plays: the display shows now what that shot writes.
    std::function<void(const std::string& file)> on_shot;
    // The handheld falls asleep now, with the display still showing its last picture, and
    // wakes at `wake` (at the scenario's end or later: it does not wake in this run).
    std::function<void(Time asleep, Time wake)> on_sleep;

private:
    void timeline();
    void loader_after_start();
    void play(std::size_t index, bool on_fiber);
    void shot(const std::string& file);
    void buttons_event();

    Handheld& handheld_;
    Scenario& scenario_;
    RunOptions options_;
    int timeline_thread_ = 0;
    std::size_t next_ = 0;          // the next timeline event to play
    std::vector<bool> consumed_;    // `power` events that ended a sleep
    bool asleep_ = false;
};

// One run of a scenario: a fresh stick, a boot, the timeline, the end event.
class ScenarioRun {
public:
    enum class Status { ok, bad_scenario, failed };

    ScenarioRun(const Scenario& scenario, RunOptions options);
    ~ScenarioRun();
    ScenarioRun(const ScenarioRun&) = delete;
    ScenarioRun& operator=(const ScenarioRun&) = delete;

    // Sets the stick up and boots; a scenario the host cannot set up is bad_scenario, a module
    // that is refused failed, with the reason in `error`. The handheld and its trace exist
    // before, for readers of the whole trace to be added.
    Status boot(std::string& error);
    // Runs to the scenario's end, writes the end event and checks the expectations of the end.
    void run();
    // Runs to `end` instead, which becomes the scenario's end: the events after it never
    // happen.
    void run_to(Time end);
    const Scenario& scenario() const { return scenario_; }

    Handheld& handheld() { return *handheld_; }
    Devices& devices() { return *devices_; }
    const std::string& stick_folder() const { return folder_; }
    // The lines of the stick's plug-in list that started no module, each as
    // "FOLDER/seplugins/game.txt:LINE: what is wrong"; the boot went on without them.
    const std::vector<std::string>& list_problems() const { return list_problems_; }

private:
    Scenario scenario_;
    RunOptions options_;
    std::string folder_;
    TemporaryFolder temporary_; // the stick's folder, when no folder was given
    std::unique_ptr<Handheld> handheld_;
    std::unique_ptr<Devices> devices_;
    std::vector<std::string> list_problems_;
};

} // namespace sim
