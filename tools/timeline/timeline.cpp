#include "tools/timeline/timeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "sim/devices/game_font.h"
#include "sim/kernel/kernel.h"
#include "tools/runs/progress.h"

namespace timeline {

namespace {

using sim::JsonLine;

// A line that is not one of the trace's: what is wrong with it.
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::int64_t integer(const JsonLine& line, const char* name) {
    const auto v = line.find(name);
    if (v == line.end() || !v->is_number_integer()) throw Bad(std::string("no integer \"") + name + "\"");
    return v->get<std::int64_t>();
}

// A member the viewer's file holds as a 32-bit number (a thread's id, its priority).
int int32_of(const JsonLine& line, const char* name) {
    const std::int64_t v = integer(line, name);
    if (v < INT32_MIN || v > INT32_MAX) throw Bad(std::string("\"") + name + "\" is not a 32-bit number");
    return static_cast<int>(v);
}

// How deep a line's arrays and objects nest, from its brackets outside its strings, counted no
// further than one past `most`: the depth is known before the line is parsed, copied or written.
int depth_of(std::string_view line, int most) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (depth > most) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

Time time_of(const JsonLine& line, const char* name) {
    const std::int64_t t = integer(line, name);
    if (t < 0) throw Bad(std::string("\"") + name + "\" is negative");
    return static_cast<Time>(t);
}

std::string text(const JsonLine& line, const char* name) {
    const auto v = line.find(name);
    if (v == line.end() || !v->is_string()) throw Bad(std::string("no string \"") + name + "\"");
    try {
        return sim::json_bytes(*v);
    } catch (const std::invalid_argument&) {
        throw Bad(std::string("\"") + name + "\" holds a character no byte stands for");
    }
}

// The last name of a path, as a mark's label shows it.
std::string file_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a simulator event marks, labelled in the trace's bytes, as every name of a Run is; ""
// for the events the timeline shows otherwise.
std::string mark_name(const std::string& kind, const JsonLine& line) {
    auto value = [&](const char* name) {
        const auto v = line.find(name);
        if (v == line.end() || v->is_null()) return std::string("nothing");
        if (v->is_string()) return "\"" + text(line, name) + "\"";
        return v->dump(-1, ' ', true);
    };
    if (kind == "load") return "load " + file_name(text(line, "file"));
    if (kind == "started") return "module_start " + value("ret");
    if (kind == "stop") return "module_stop " + value("ret");
    if (kind == "fault") return "fault";
    if (kind == "buttons") {
        const std::int64_t held = integer(line, "held");
        return "buttons " + progress::button_names(static_cast<std::uint32_t>(held));
    }
    if (kind == "shot") return "shot " + text(line, "file");
    if (kind == "served") {
        const auto image = line.find("image");
        if (image == line.end()) throw Bad("no \"image\"");
        return image->is_null() ? std::string("no disc served") : "serves " + file_name(text(line, "image"));
    }
    return "";
}

// The members of a line after its time and kind: a mark's or a call's arguments.
JsonLine members(const JsonLine& line, std::initializer_list<const char*> skip) {
    JsonLine args = JsonLine::object();
    for (const auto& item : line.items()) {
        const std::string& k = item.key();
        if (std::find_if(skip.begin(), skip.end(), [&](const char* s) { return k == s; }) == skip.end())
            args[k] = item.value();
    }
    return args;
}

} // namespace

Reader::Reader(std::string name) : name_(std::move(name)) {}

std::size_t Reader::thread_of(const JsonLine& line) const {
    const std::int64_t tid = integer(line, "tid");
    const auto it = by_tid_.find(tid);
    if (it == by_tid_.end()) throw Bad("thread " + std::to_string(tid) + " has had no \"thread\" event");
    return it->second;
}

void Reader::close_state(std::size_t i, Time t) {
    Open& o = state_of_[i];
    if (o.open && t > o.t) run_.threads[i].states.push_back({o.t, t, o.state, JsonLine()});
    o.open = false;
}

bool Reader::line(std::string_view trace_line, std::string& error) {
    ++lines_;
    bytes_ += trace_line.size() + 1;
    try {
        if (bytes_ > kLargestTrace)
            throw Bad("the trace passes " + std::to_string(kLargestTrace) + " bytes, " + kLargestTraceWhy);
        if (depth_of(trace_line, kDeepestLine) > kDeepestLine)
            throw Bad("nested more than " + std::to_string(kDeepestLine) + " deep, as no line of a trace is");
        JsonLine line;
        try {
            line = JsonLine::parse(trace_line);
        } catch (const JsonLine::exception&) { // a syntax error, or a number past 64 bits
            throw Bad("not a line of JSON");
        }
        if (!line.is_object()) throw Bad("not a JSON object");
        const Time t = time_of(line, "t");
        run_.end = std::max(run_.end, t);
        if (line.contains("event")) {
            const std::string kind = text(line, "event");
            if (kind == "thread") {
                const int tid = int32_of(line, "tid");
                if (by_tid_.count(tid)) throw Bad("thread " + std::to_string(tid) + " is made twice");
                if (run_.threads.size() == kMostThreads)
                    throw Bad("a thread past the " + std::to_string(kMostThreads) + " a trace may make");
                by_tid_[tid] = run_.threads.size();
                run_.threads.push_back({tid, text(line, "name"), text(line, "kind"), int32_of(line, "priority"), {},
                                        {}});
                state_of_.emplace_back();
            } else if (kind == "state") {
                const std::size_t i = thread_of(line);
                const std::string state = text(line, "state");
                if (state != "running" && state != "ready" && state != "waiting" && state != "suspended" &&
                    state != "ended")
                    throw Bad("\"" + state + "\" is not a thread's state");
                Open& o = state_of_[i];
                if (t < o.last_state)
                    throw Bad("\"t\" lies before the thread's state at " + std::to_string(o.last_state));
                o.last_state = t;
                close_state(i, t);
                if (state != "ended") {
                    o.open = true;
                    o.t = t;
                    o.state = state;
                }
            } else if (kind == "frame") {
                frames(1);
                run_.frames.push_back(t);
            } else if (kind == "sleep") {
                asleep_ = true;
                asleep_from_ = t;
            } else if (kind == "wake") {
                if (asleep_ && t < asleep_from_)
                    throw Bad("\"t\" lies before the sleep at " + std::to_string(asleep_from_));
                if (asleep_) run_.spans.push_back({asleep_from_, t, "asleep", JsonLine()});
                asleep_ = false;
            } else if (kind != "end") {
                if (std::string label = mark_name(kind, line); !label.empty())
                    run_.marks.push_back({t, label, members(line, {"t"})});
            }
            return true;
        }
        if (!line.contains("call")) throw Bad("neither a call nor an event");
        const std::size_t i = thread_of(line);
        if (t < state_of_[i].last_call)
            throw Bad("\"t\" lies before the thread's call at " + std::to_string(state_of_[i].last_call));
        state_of_[i].last_call = t;
        const std::string op = text(line, "call");
        const std::int64_t repeat = line.contains("repeat") ? integer(line, "repeat") : 1;
        if (repeat < 1) throw Bad("\"repeat\" is below 1");
        if (static_cast<Time>(repeat) > (static_cast<Time>(INT64_MAX) - t) / sim::kCallCost)
            throw Bad("\"repeat\" makes the calls last past the largest time");
        const Time end = line.contains("end") ? time_of(line, "end")
                                              : t + static_cast<Time>(repeat) * sim::kCallCost;
        if (end < t) throw Bad("\"end\" lies before \"t\"");
        run_.end = std::max(run_.end, end);
        run_.threads[i].calls.push_back({t, end, op, members(line, {"t", "thread", "tid", "call", "end"})});
        // The menu is open from the moment it asks which image is served to its closing
        // pause, its thread's only delay while it is open; it draws with write-backs.
        const std::int64_t tid = run_.threads[i].tid;
        if (op == "sceKernelDcacheWritebackAll") {
            frames(static_cast<std::uint64_t>(repeat));
            for (std::int64_t k = 0; k < repeat; ++k)
                run_.frames.push_back(t + static_cast<Time>(k + 1) * sim::kCallCost);
        } else if (op == "extension_get_image_path") {
            menu_from_.emplace(tid, t);
        } else if (op == "sceKernelDelayThread") {
            if (auto open = menu_from_.find(tid); open != menu_from_.end()) {
                run_.spans.push_back({open->second, t, "menu", JsonLine()});
                menu_from_.erase(open);
            }
        }
        return true;
    } catch (const Bad& bad) {
        error = name_ + ":" + std::to_string(lines_) + ": " + bad.what();
        return false;
    }
}

void Reader::frames(std::uint64_t more) const {
    if (more > kMostFrames - run_.frames.size())
        throw Bad("more than " + std::to_string(kMostFrames) + " frames shown, the most the timeline takes");
}

Run Reader::finish() {
    // What is still open at the end lasts to the end.
    for (std::size_t i = 0; i < run_.threads.size(); ++i) close_state(i, run_.end);
    for (const auto& [tid, from] : menu_from_) run_.spans.push_back({from, run_.end, "menu", JsonLine()});
    if (asleep_) run_.spans.push_back({asleep_from_, run_.end, "asleep", JsonLine()});
    std::sort(run_.spans.begin(), run_.spans.end(), [](const Span& a, const Span& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::sort(run_.frames.begin(), run_.frames.end());
    Run run = std::move(run_);
    *this = Reader(std::move(name_));
    return run;
}

// ---- the Trace Event Format ------------------------------------------------------------------

namespace {

// The viewer's processes: one holds a track a thread with its states, one the threads' calls,
// one what the handheld did.
constexpr int kThreadsPid = 1, kCallsPid = 2, kHandheldPid = 3;
constexpr int kEventsTid = 1, kFramesTid = 2;

JsonLine metadata(const char* what, int pid, std::optional<int> tid, const JsonLine& value) {
    JsonLine e = {{"name", what}, {"ph", "M"}, {"pid", pid}};
    if (tid) e["tid"] = *tid;
    e["args"] = value;
    return e;
}

// The Run's names are the trace's bytes; the file's are the text a reader of the trace sees, as
// its `args` (the lines' own members) are, so that a name and its args say the same.
std::string name_text(const std::string& bytes) { return sim::json_text(bytes); }

JsonLine complete(const Span& s, const char* cat, int pid, int tid) {
    JsonLine e = {{"name", name_text(s.name)}, {"cat", cat}, {"ph", "X"}, {"ts", s.begin}, {"dur", s.end - s.begin},
                  {"pid", pid},     {"tid", tid}};
    if (!s.args.is_null()) e["args"] = s.args;
    return e;
}

JsonLine instant(const std::string& name, const char* cat, Time t, int pid, int tid, const JsonLine& args) {
    JsonLine e = {{"name", name_text(name)}, {"cat", cat}, {"ph", "i"}, {"s", "t"}, {"ts", t}, {"pid", pid}, {"tid", tid}};
    if (!args.is_null()) e["args"] = args;
    return e;
}

} // namespace

JsonLine trace_events(const Run& run) {
    JsonLine events = JsonLine::array();
    const std::pair<int, const char*> processes[] = {
        {kThreadsPid, "threads"}, {kCallsPid, "platform calls"}, {kHandheldPid, "handheld"}};
    for (const auto& [pid, name] : processes) {
        events.push_back(metadata("process_name", pid, std::nullopt, {{"name", name}}));
        events.push_back(metadata("process_sort_index", pid, std::nullopt, {{"sort_index", pid}}));
    }
    for (std::size_t i = 0; i < run.threads.size(); ++i) {
        const Thread& t = run.threads[i];
        const std::string label = t.name + " (" + t.kind + ", priority " + std::to_string(t.priority) + ")";
        events.push_back(metadata("thread_name", kThreadsPid, t.tid, {{"name", name_text(label)}}));
        events.push_back(metadata("thread_sort_index", kThreadsPid, t.tid, {{"sort_index", i}}));
        if (t.calls.empty()) continue;
        events.push_back(metadata("thread_name", kCallsPid, t.tid, {{"name", name_text(t.name)}}));
        events.push_back(metadata("thread_sort_index", kCallsPid, t.tid, {{"sort_index", i}}));
    }
    events.push_back(metadata("thread_name", kHandheldPid, kEventsTid, {{"name", "menu, sleep and events"}}));
    events.push_back(metadata("thread_name", kHandheldPid, kFramesTid, {{"name", "frames shown"}}));

    for (const Thread& t : run.threads) {
        for (const Span& s : t.states) events.push_back(complete(s, "state", kThreadsPid, t.tid));
        for (const Span& c : t.calls) events.push_back(complete(c, "call", kCallsPid, t.tid));
    }
    for (const Span& s : run.spans) events.push_back(complete(s, "handheld", kHandheldPid, kEventsTid));
    for (const Mark& m : run.marks) events.push_back(instant(m.name, "handheld", m.t, kHandheldPid, kEventsTid, m.args));
    for (Time f : run.frames) events.push_back(instant("frame", "display", f, kHandheldPid, kFramesTid, JsonLine()));
    return {{"traceEvents", std::move(events)}, {"displayTimeUnit", "ms"}};
}

Recorder::Recorder(sim::Trace& trace, std::string name) : trace_(trace), lines_(std::move(name)) {
    reader_ = trace.add_reader([this](const std::string& line) {
        if (error_.empty()) lines_.line(line, error_);
    });
}

Recorder::~Recorder() { trace_.remove_reader(reader_); }

bool Recorder::write(sim::OutputFile& out, std::string& error) {
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    return write_trace_events(lines_.finish(), out, error);
}

bool write_trace_events(const Run& run, sim::OutputFile& out, std::string& error) {
    const std::string text = trace_events(run).dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), out.stream());
    return out.commit(error);
}

// ---- the picture -----------------------------------------------------------------------------

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBackground{255, 255, 255}, kInk{30, 30, 40}, kFaint{225, 228, 234}, kAxis{90, 90, 100},
    kIdle{242, 243, 246}, kMarkLine{200, 150, 220}, kMark{130, 40, 160}, kCallTick{120, 120, 130},
    kFrame{70, 110, 70};

// The states a thread's row shows.
struct StateColour {
    const char* name;
    Rgb colour;
};
constexpr StateColour kStates[] = {
    {"running", {40, 170, 80}},
    {"suspended", {215, 60, 50}},
    {"ready", {240, 190, 40}},
    {"waiting", {165, 190, 225}},
};
constexpr std::size_t kRunning = 0;
constexpr Rgb kMenu{110, 150, 230}, kAsleep{30, 30, 80};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<std::size_t>(w) * h * 3) { fill(0, 0, w, h, kBackground); }
    // A rectangle, clipped to the canvas: its first row a pixel at a time, doubling, and each
    // row after it a copy of the first (a picture is some two million bytes, filled often).
    void fill(int x, int y, int w, int h, Rgb c) {
        const int x0 = std::max(0, x), x1 = std::min(w_, x + w), y0 = std::max(0, y), y1 = std::min(h_, y + h);
        if (x0 >= x1 || y0 >= y1) return;
        const auto at = [&](int i, int j) { return &rgb_[(static_cast<std::size_t>(j) * w_ + i) * 3]; };
        std::uint8_t* first = at(x0, y0);
        first[0] = c.r;
        first[1] = c.g;
        first[2] = c.b;
        const std::size_t row = static_cast<std::size_t>(x1 - x0) * 3;
        for (std::size_t done = 3; done < row; done *= 2) std::memcpy(first + done, first, std::min(done, row - done));
        for (int j = y0 + 1; j < y1; ++j) std::memcpy(at(x0, j), first, row);
    }
    // Text in the game's 5 x 7 font (capitals), `scale` pixels a font pixel.
    void text(int x, int y, const std::string& s, int scale, Rgb c) {
        for (unsigned char ch : s) {
            const std::uint8_t* rows = sim::game_glyph(ch);
            for (int r = 0; r < sim::kGameGlyphHeight; ++r)
                for (int col = 0; col < sim::kGameGlyphWidth; ++col)
                    if (rows[r] & (0x10 >> col)) fill(x + col * scale, y + r * scale, scale, scale, c);
            x += (sim::kGameGlyphWidth + 1) * scale;
        }
    }
    static int text_width(const std::string& s, int scale) {
        return static_cast<int>(s.size()) * (sim::kGameGlyphWidth + 1) * scale;
    }
    Picture picture() && { return {w_, h_, std::move(rgb_), {}}; }

private:
    int w_, h_;
    std::vector<std::uint8_t> rgb_;
};

// A step between ticks of the time axis: 1, 2 or 5 times a power of ten µs, some ten ticks.
Time tick_step(Time length) {
    Time step = 1;
    for (;;) {
        for (Time m : {1, 2, 5})
            if (length / (step * m) <= 12) return step * m;
        step *= 10;
    }
}

std::string seconds_label(Time t, Time step) {
    int decimals = 1;
    for (Time unit = 100000; unit > step && decimals < 6; unit /= 10) ++decimals;
    return progress::seconds(t, decimals);
}

// The picture's geometry. Labels are in the game's font at twice its size, 12 pixels a letter.
constexpr int kText = 2, kWidth = 1600, kLeft = 200, kRight = 24, kRow = 30, kBar = 20, kLane = 18;
constexpr int kPlot = kWidth - kLeft - kRight;

// The stretch drawn, [from, to]: to 0 or past the end is the end, and it lasts at least 1 µs.
std::pair<Time, Time> stretch(const Run& run, Time from, Time to) {
    if (to == 0 || to > run.end) to = run.end;
    if (to <= from) to = from + 1;
    return {from, to};
}

// The pixel column of a time of the stretch.
int column_of(Time t, Time from, Time to) {
    t = std::clamp(t, from, to);
    return kLeft + static_cast<int>(static_cast<double>(t - from) * kPlot / static_cast<double>(to - from));
}

} // namespace

std::vector<LabelPlace> place_labels(const Run& run, Time from, Time to) {
    std::tie(from, to) = stretch(run, from, to);
    // Each mark's label goes in the first lane where it clears the labels before it, where it
    // is written (beside its mark, or pulled left at the picture's right edge, cut to the
    // plot's width); a mark of the same label in the same column as the one before it is told
    // once, and one that finds no room keeps its line only.
    std::vector<LabelPlace> labels;
    std::vector<int> lane_end(kLabelLanes, 0);
    const std::size_t longest = static_cast<std::size_t>(kPlot / Canvas::text_width("x", kText));
    for (const Mark& m : run.marks) {
        if (m.t < from || m.t > to) continue;
        const int x = column_of(m.t, from, to);
        std::string text = m.name.size() <= longest ? m.name : m.name.substr(0, longest - 3) + "...";
        if (!labels.empty() && labels.back().text == text && x - labels.back().x <= 1) continue;
        const int w = Canvas::text_width(text, kText);
        const int left = std::max(kLeft, std::min(x + 3, kWidth - w - 2));
        int lane = 0;
        while (lane < kLabelLanes && lane_end[lane] > left) ++lane;
        if (lane < kLabelLanes) lane_end[lane] = left + w + 6;
        labels.push_back({x, left, w, lane, std::move(text)});
    }
    return labels;
}

Picture draw(const Run& run, Time from, Time to) {
    std::tie(from, to) = stretch(run, from, to);
    constexpr int kLanes = kLabelLanes;
    const int plot = kPlot;
    auto x_of = [&](Time t) { return column_of(t, from, to); };
    // Columns [x0, x1) a span covers: at least one, so that a short one still shows.
    auto columns = [&](Time b, Time e) {
        int x0 = x_of(b), x1 = x_of(e);
        return std::pair<int, int>(x0, std::max(x1, x0 + 1));
    };

    std::vector<std::string> notes;
    // A row a thread, for the first ones made: the picture's size has a bound.
    const std::size_t rows = std::min(run.threads.size(), kRowsDrawn);
    if (rows < run.threads.size())
        notes.push_back("the picture shows the first " + std::to_string(rows) + " of the trace's " +
                        std::to_string(run.threads.size()) + " threads");

    const std::vector<LabelPlace> labels = place_labels(run, from, to);
    const auto left_out = static_cast<std::size_t>(
        std::count_if(labels.begin(), labels.end(), [](const LabelPlace& l) { return l.lane == kLabelLanes; }));
    if (left_out)
        notes.push_back(std::to_string(left_out) + " of " + std::to_string(labels.size()) +
                        " event labels left out: their events lie too close together (each keeps its line)");

    const int title_y = 10, lanes_y = 38, handheld_y = lanes_y + kLanes * kLane + 6;
    const int threads_y = handheld_y + kRow + 8;
    const int frames_y = threads_y + static_cast<int>(rows) * kRow + 6;
    const int axis_y = frames_y + kRow + 4, legend_y = axis_y + 36, notes_y = legend_y + 26;
    const int height = notes_y + static_cast<int>(notes.size()) * 20;
    Canvas c(kWidth, height);

    c.text(10, title_y, "virtual time " + seconds_label(from, 1000) + " to " + seconds_label(to, 1000), 2, kInk);
    for (const LabelPlace& l : labels) {
        const int top = lanes_y + std::min(l.lane, kLanes - 1) * kLane;
        c.fill(l.x, top, 1, frames_y + kRow - top, kMarkLine);
    }

    // The seconds' grid, behind the rows.
    const Time step = tick_step(to - from);
    for (Time t = (from + step - 1) / step * step; t <= to; t += step)
        c.fill(x_of(t), lanes_y + kLanes * kLane, 1, axis_y - lanes_y - kLanes * kLane, kFaint);

    // The labels over the lines of the marks before them.
    for (const LabelPlace& l : labels) {
        if (l.lane == kLanes) continue;
        const int y = lanes_y + l.lane * kLane;
        c.fill(l.left - 1, y - 1, l.width + 1, kLane - 2, kBackground);
        c.fill(l.x - 1, y + 5, 3, 3, kMark);
        c.text(l.left, y, l.text, kText, kMark);
    }

    // The handheld's row: the menu open and the handheld asleep.
    c.text(10, handheld_y + 3, "handheld", kText, kInk);
    c.fill(kLeft, handheld_y, plot, kBar, kIdle);
    for (const Span& s : run.spans) {
        if (s.end < from || s.begin > to) continue;
        auto [x0, x1] = columns(s.begin, s.end);
        const bool menu = s.name == "menu";
        const int inset = menu ? 0 : 3;
        c.fill(x0, handheld_y + inset, x1 - x0, kBar - 2 * inset, menu ? kMenu : kAsleep);
        if (Canvas::text_width(s.name, kText) + 4 <= x1 - x0)
            c.text(x0 + 4, handheld_y + 3, s.name, kText, kBackground);
    }

    // A row a thread: each pixel column in the state the thread spent most of it in, with a
    // strip along the top where it ran at all, so that a thread that runs briefly and often
    // shows both; ticks under it where it made platform calls.
    auto column_begin = [&](int x) {
        return from + static_cast<Time>(static_cast<double>(x) * static_cast<double>(to - from) / plot);
    };
    for (std::size_t i = 0; i < rows; ++i) {
        const Thread& t = run.threads[i];
        const int y = threads_y + static_cast<int>(i) * kRow;
        c.text(10, y, t.name, kText, kInk);
        c.text(10, y + 17, t.kind + ", priority " + std::to_string(t.priority), 1, kAxis);
        c.fill(kLeft, y, plot, kBar, kIdle);
        std::vector<std::array<Time, std::size(kStates)>> spent(static_cast<std::size_t>(plot));
        for (const Span& s : t.states) {
            if (s.end <= from || s.begin >= to) continue;
            std::size_t state = 0;
            while (state < std::size(kStates) && s.name != kStates[state].name) ++state;
            if (state == std::size(kStates)) continue;
            auto [x0, x1] = columns(s.begin, s.end);
            for (int x = x0 - kLeft; x < x1 - kLeft && x < plot; ++x) {
                const Time b = std::max(s.begin, column_begin(x)), e = std::min(s.end, column_begin(x + 1));
                spent[static_cast<std::size_t>(x)][state] += e > b ? e - b : 1;
            }
        }
        for (int x = 0; x < plot; ++x) {
            const auto& in = spent[static_cast<std::size_t>(x)];
            const std::size_t most = static_cast<std::size_t>(std::max_element(in.begin(), in.end()) - in.begin());
            if (in[most] == 0) continue;
            c.fill(kLeft + x, y, 1, kBar, kStates[most].colour);
            if (most != kRunning && in[kRunning] > 0) c.fill(kLeft + x, y, 1, 5, kStates[kRunning].colour);
        }
        for (const Span& call : t.calls) {
            if (call.end < from || call.begin > to) continue;
            // The calls themselves, not the waits in them: a folded run lasts its repeats.
            const auto repeat = call.args.find("repeat");
            const Time made = (repeat == call.args.end() ? 1 : repeat->get<Time>()) * sim::kCallCost;
            auto [x0, x1] = columns(call.begin, call.begin + made);
            c.fill(x0, y + kBar + 1, x1 - x0, 3, kCallTick);
        }
    }

    // The frames shown: a tick a column that showed one, and a gap after each, so that frames
    // closer than a column read as a comb of ticks, never as a band like the sleep's.
    c.text(10, frames_y + 3, "frames shown", kText, kInk);
    c.fill(kLeft, frames_y, plot, kBar, kIdle);
    int last_tick = -2;
    for (Time f : run.frames) {
        if (f < from || f > to) continue;
        const int x = x_of(f);
        if (x - last_tick < 2) continue;
        c.fill(x, frames_y + 2, 1, kBar - 4, kFrame);
        last_tick = x;
    }

    // The time axis.
    c.fill(kLeft, axis_y, plot, 1, kAxis);
    for (Time t = (from + step - 1) / step * step; t <= to; t += step) {
        const int x = x_of(t);
        c.fill(x, axis_y, 1, 6, kAxis);
        const std::string label = seconds_label(t, step);
        c.text(std::min(x - Canvas::text_width(label, kText) / 2, kWidth - Canvas::text_width(label, kText)), axis_y + 10,
               label, kText, kAxis);
    }
    // The legend.
    int lx = kLeft;
    auto legend = [&](const std::string& name, Rgb colour) {
        c.fill(lx, legend_y, 14, 14, colour);
        c.text(lx + 20, legend_y, name, kText, kInk);
        lx += 20 + Canvas::text_width(name, kText) + 24;
    };
    for (const StateColour& s : kStates) legend(s.name, s.colour);
    legend("menu open", kMenu);
    legend("asleep", kAsleep);
    legend("platform call", kCallTick);
    legend("event", kMark);
    // A frame's tick, as the frames row draws them.
    for (int i = 0; i < 7; ++i) c.fill(lx + 2 * i, legend_y, 1, 14, kFrame);
    c.text(lx + 20, legend_y, "frame", kText, kInk);

    for (std::size_t i = 0; i < notes.size(); ++i)
        c.text(kLeft, notes_y + static_cast<int>(i) * 20, notes[i], kText, kInk);
    Picture p = std::move(c).picture();
    p.notes = std::move(notes);
    return p;
}

} // namespace timeline
