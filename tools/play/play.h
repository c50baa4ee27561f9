// The simulated handheld played live: the session behind the window of `quillomaret-sim play`,
// and the pace at which the window walks virtual time. The session owns one boot and knows what
// the window shows at any virtual time; neither touches a window, so both run without a
// display. The keyboard's table is keys.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"

namespace play {

struct Options {
    // The scenario file; none: the demo's set-up, with no timeline.
    std::optional<std::string> scenario_file;
    // A host folder as the memory stick. With a scenario it keeps the scenario's stick: a new
    // or empty one is filled as the scenario says, one that holds something is used as it is
    // and must hold what the scenario sets up. Without one it is the stick as it is, in place
    // of the demo's, never written. None: the scenario's (or the demo's) stick, made in a
    // temporary folder and removed afterwards.
    std::optional<std::string> stick;
    std::optional<int> mode;
    std::optional<std::uint32_t> format;
    // The module's shared object, or its image on the emulated CPU; both empty: the plug-in built
    // with this program (or what the stick's plug-in list starts).
    std::string module_file, image_file;
};

// A shot of the timeline as it played: its file name and what the display showed.
struct Shot {
    std::string file;
    sim::Time time = 0;
    std::vector<std::uint8_t> pixels; // 512 x 272 in the display's format
    bool live = false; // taken at the keyboard (shoot), not one of the scenario's
};

class Session {
public:
    enum class Status { ok, bad_scenario, failed };

    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets the handheld up as the options say (set_up, which touches nothing) and boots it
    // (boot). bad_scenario: the scenario cannot be read or holds a mistake; failed: the boot
    // could not be made. Either with the reason in `error`.
    Status set_up(const Options& options, std::string& error);
    Status boot(std::string& error);
    // After set_up: the scenario as the run plays it.
    const sim::Scenario& scenario() const { return scenario_; }
    // After set_up, before boot: where the run's trace goes (JSON Lines); null: none is made.
    void trace_to(std::FILE* stream) { run_options_.trace_stream = stream; }
    Status start(const Options& options, std::string& error) {
        Status s = set_up(options, error);
        return s == Status::ok ? boot(error) : s;
    }

    // Runs the handheld until virtual time `t`, if it is not there yet (after a sleep it is
    // ahead of the window for as long as the sleep lasts).
    void advance(sim::Time t);
    sim::Time now();

    // The buttons the keyboard holds, besides those the timeline holds. Each change is an
    // event of the run's timeline, as a scenario's `hold` and `release` are, at the first
    // whole millisecond after the handheld's time (live_time), so that the run's timeline
    // replays the run (recording). Keys held already, or let go already, change nothing.
    void hold(std::uint32_t buttons);
    void release(std::uint32_t buttons);
    std::uint32_t held();
    // A shot of the display into `file`, as a scenario's `shot` takes it, at live_time(); it
    // comes back from take_shots marked live. Returns the shot's name: `file`, or, when the
    // scenario writes a shot of that name already, `file` with the time before its extension.
    std::string shoot(const std::string& file);
    sim::Time live_time();

    // Ends the run where the window leaves it: at the handheld's time, or at the last event
    // made at the keyboard if that lies later; the events up to then play, those after it
    // never happen, and the trace ends. Returns the end. Nothing runs afterwards.
    sim::Time finish();
    // After finish: the run as a scenario, `comment` (lines that start with '#') first. It
    // replays the run: the same trace and the same shots.
    std::string recording(const std::string& comment) const;

    // Whether the handheld sleeps at window time `t`.
    bool asleep_at(sim::Time t) const;
    // The window's picture at window time `t`: 480 x 272 pixels as 0xRRGGBB words, what the
    // display shows, or while the handheld sleeps its last picture darkened.
    std::vector<std::uint32_t> picture(sim::Time t);
    // The window's title at window time `t`: the image mounted and the UMD mode.
    std::string title(sim::Time t);

    // The shots of the timeline played since the last call, in order.
    std::vector<Shot> take_shots();
    // Number of shots the timeline holds in all.
    std::size_t shots_in_timeline() const;

    // 480 x 272 pixels of the display's format as 0xRRGGBB words.
    std::vector<std::uint32_t> rgb(const std::vector<std::uint8_t>& pixels) const;

    sim::ScenarioRun& run() { return *run_; }

private:
    struct Sleep {
        sim::Time asleep, wake;
        std::vector<std::uint32_t> last_picture;
    };

    void live_event(sim::ScenarioEvent event);

    sim::Scenario scenario_;
    sim::RunOptions run_options_;
    std::optional<std::string> kept_stick_; // the folder that keeps the scenario's stick
    std::uint32_t keyboard_ = 0;   // the buttons the keyboard holds
    sim::Time last_live_ = 0;      // the time of the latest event made at the keyboard
    std::unique_ptr<sim::ScenarioRun> run_;
    std::vector<Shot> shots_;
    std::vector<Sleep> sleeps_;
};

// How the window's virtual time follows wall time: as fast, not at all while paused (but a
// frame at a time when asked), kFastForward times as fast while fast-forward is held, and
// slower where the host cannot keep up. Only the pace changes: what happens is decided by
// virtual time alone, so a recording replays a run whatever its pace was. Wall times are
// microseconds from the window's start, never earlier than the last one given.
class Pace {
public:
    // The window's virtual time at wall time `wall`.
    sim::Time at(std::uint64_t wall) const;
    bool paused() const { return paused_; }
    bool fast() const { return fast_; }

    // Pauses a running window, resumes a paused one.
    void pause(std::uint64_t wall);
    // While paused: on to the start of the next display frame. While running: pauses.
    void step(std::uint64_t wall);
    void fast_forward(std::uint64_t wall, bool held);
    // The host fell behind: from `wall` on, the window's time goes on from `t` instead (an
    // earlier time than at(wall)), rather than racing to catch up afterwards.
    void hold_back(std::uint64_t wall, sim::Time t);

private:
    // From `wall` on, time goes on from at(wall) at the pace set afterwards.
    void rebase(std::uint64_t wall);

    std::uint64_t wall_ = 0;
    sim::Time time_ = 0;
    bool paused_ = false, fast_ = false;
};

// Scales a 480 x 272 picture by `scale`, nearest neighbour.
std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& picture, int scale);

// Writes `width` x `height` 0xRRGGBB words as a PNG file.
bool write_picture(const std::string& file, const std::vector<std::uint32_t>& pixels, int width,
                   int height, std::string& error);

// A file name in `dir` that names no file yet, nor one of `taken` (the files the run writes
// later): quillomaret-play-N.png with the least N from 1.
std::string free_picture_name(const std::string& dir, const std::vector<std::string>& taken = {});

} // namespace play
