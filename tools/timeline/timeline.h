// A run's timeline, read from its trace (docs/trace.md): each thread's states over virtual time,
// the platform calls as spans, what the handheld did (the menu open, asleep, the disc served,
// buttons, shots) and the frames shown. Written out in the Trace Event Format that Perfetto's
// UI and the Performance panel of Chromium's DevTools open, or drawn as a PNG picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/files/output.h"
#include "sim/trace/json_read.h"
#include "sim/trace/trace.h"

namespace timeline {

using sim::Time;

// The most bytes of a trace the timeline reads: every line of it is held at once, and a run like
// the demo's writes some 120 KB a second of virtual time, so this is a run of a quarter of an
// hour; a longer one is best cut to the stretch wanted.
inline constexpr std::uint64_t kLargestTrace = 128u << 20;
inline constexpr const char* kLargestTraceWhy =
    "the most a trace the timeline reads may hold (all of it is held at once)";

// What else a trace may hold, so that what the timeline keeps and writes has a bound: no line
// nests deeper than kDeepestLine (the trace's own are 3 deep), no more than kMostThreads are made
// (the simulator makes at most 1024 of the game's and 2048 of the modules'), no more than
// kMostFrames are shown (a write-back of the data cache, `repeat` times, shows that many).
inline constexpr int kDeepestLine = 16;
inline constexpr std::size_t kMostThreads = 4096;
inline constexpr std::uint64_t kMostFrames = 1000000;

// A stretch of virtual time, [begin, end).
struct Span {
    Time begin = 0, end = 0;
    std::string name;
    sim::JsonLine args; // null: none
};

// An instant.
struct Mark {
    Time t = 0;
    std::string name;
    sim::JsonLine args;
};

struct Thread {
    int tid = 0;
    std::string name;
    std::string kind; // system, game or module
    int priority = 0;
    std::vector<Span> states; // running, ready, waiting, suspended; in order, never overlapping
    std::vector<Span> calls;  // the thread's platform calls
};

struct Run {
    std::vector<Thread> threads; // in the order they were made
    std::vector<Span> spans;     // the menu open, the handheld asleep
    std::vector<Mark> marks;     // the module loaded and started, the disc served, buttons, shots...
    std::vector<Time> frames;    // the game's frames and the module's write-backs: a picture shown
    Time end = 0;                // the last line's time
};

// Reads a trace line by line, as it is written: a run keeps no line for its timeline. `name`
// names the trace in messages.
class Reader {
public:
    explicit Reader(std::string name);
    // The next line; false, with "NAME:LINE: what is wrong" in `error`, for a line that is not
    // one of the trace's.
    bool line(std::string_view trace_line, std::string& error);
    // The run the lines told, what is still open lasting to the last line's time; the reader
    // starts again empty.
    Run finish();

private:
    struct Open {
        bool open = false;
        Time t = 0;
        std::string state;
        // A thread's state lines, and its call lines, come in the order of their times.
        Time last_state = 0, last_call = 0;
    };
    std::size_t thread_of(const sim::JsonLine& line) const;
    void close_state(std::size_t i, Time t);
    // Throws when `more` frames would pass kMostFrames.
    void frames(std::uint64_t more) const;

    std::string name_;
    std::size_t lines_ = 0;
    std::uint64_t bytes_ = 0; // of the lines so far, each with its line feed
    Run run_;
    std::map<std::int64_t, std::size_t> by_tid_;
    std::vector<Open> state_of_;
    std::map<std::int64_t, Time> menu_from_; // the thread whose menu is open, since when
    bool asleep_ = false;
    Time asleep_from_ = 0;
};

// The run in the Trace Event Format: {"traceEvents":[...],"displayTimeUnit":"ms"}, times in
// virtual microseconds.
nlohmann::ordered_json trace_events(const Run& run);

// Writes trace_events(run) into `out`, opened by the caller before its work, and gives it its
// name; false, with why, when the file cannot be written.
bool write_trace_events(const Run& run, sim::OutputFile& out, std::string& error);

// A run's timeline read from its trace as the run writes it, for run --timeline and demo
// --timeline: the run keeps no trace line for it. Made before the boot, whose threads it needs.
class Recorder {
public:
    Recorder(sim::Trace& trace, std::string name);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Once the run is over: writes its timeline into `out`, opened before the run, and gives
    // it its name; false, with why, when a line was not one of the trace's or the file cannot
    // be written.
    bool write(sim::OutputFile& out, std::string& error);

private:
    sim::Trace& trace_;
    std::size_t reader_;
    Reader lines_;
    std::string error_; // the first line that was not the trace's
};

// The picture: a row a thread with its states as colours over virtual time, the handheld's
// spans and marks labelled above, the frames shown below, a time axis. `from` and `to` choose
// the stretch drawn (to 0: the end).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // 3 bytes a pixel, rows packed
    // What the picture leaves out (threads past kRowsDrawn, labels of events too close
    // together), a line each, as the picture also writes them under its legend.
    std::vector<std::string> notes;
};
// The most threads the picture draws a row for: 128 rows keep it under 5,000 pixels high.
inline constexpr std::size_t kRowsDrawn = 128;
Picture draw(const Run& run, Time from = 0, Time to = 0);

// Where draw() writes the label of each mark it shows, in pixel columns: its mark's column `x`,
// its text from `left` over `width` columns, in `lane` (0 the top one); lane kLabelLanes for a
// label left out, as its mark lies too close to others for it (the mark keeps its line).
struct LabelPlace {
    int x = 0, left = 0, width = 0, lane = 0;
    std::string text;
};
inline constexpr int kLabelLanes = 8;
std::vector<LabelPlace> place_labels(const Run& run, Time from = 0, Time to = 0);

} // namespace timeline
