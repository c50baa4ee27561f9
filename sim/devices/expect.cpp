#include "sim/devices/expect.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "sim/devices/devices.h"
#include "sim/devices/picture.h"
#include "sim/files/names.h"
#include "sim/trace/json_read.h"
#include "sim/words/case.h"
#include "sim/words/quote.h"

namespace sim {

namespace {

// A trace line quoted in a message, cut where it would make the message long.
constexpr std::size_t kQuotedLine = 160;

const char* state_name(ScenarioThreadState s) {
    for (const ScenarioThreadStateName& n : ScenarioThreadStateNames)
        if (n.state == s) return n.name.data();
    return "";
}

// The thread the CPU is on, the timeline's own aside: the one that runs, or else the first in
// line of the best priority that has a thread ready (the one the timeline took the CPU from
// goes back to the front of its line).
const Thread* on_cpu(const Kernel& kernel, int timeline) {
    const Thread* best = nullptr;
    for (const auto& t : kernel.threads()) {
        if (t->id == timeline) continue;
        if (t->state == Thread::State::Running) return t.get();
        if (t->state == Thread::State::Ready && t->queued && t->ready_prev == nullptr &&
            (!best || t->priority < best->priority))
            best = t.get();
    }
    return best;
}

ScenarioThreadState state_of(const Thread& t, const Thread* cpu) {
    switch (traced_state_of(t)) {
    case TracedState::None: return ScenarioThreadState::dormant;
    case TracedState::Ended: return ScenarioThreadState::ended;
    case TracedState::Suspended: return ScenarioThreadState::suspended;
    case TracedState::Waiting: return ScenarioThreadState::waiting;
    case TracedState::Running: return ScenarioThreadState::running;
    case TracedState::Ready: break;
    }
    return &t == cpu ? ScenarioThreadState::running : ScenarioThreadState::ready;
}

// A whole number as the scenario language writes one: decimal, negative decimal or 0x hex.
std::optional<std::int64_t> number_word(const std::string& w, bool& hex) {
    hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
    const bool negative = !hex && !w.empty() && w[0] == '-';
    const std::size_t from = hex ? 2 : negative ? 1 : 0;
    if (from == w.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < w.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(w[i]));
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return std::nullopt;
        const unsigned base = hex ? 16 : 10;
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
    }
    if (negative) {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - v);
    }
    return static_cast<std::int64_t>(v);
}

// Whether a value of a trace line is what a word of an expectation says (ScenarioExpect).
bool value_is(const JsonLine& v, const std::string& word) {
    if (word == "*") return true;
    if (v.is_string()) return json_bytes(v) == word;
    if (v.is_null()) return word == "null";
    if (v.is_boolean()) return word == (v.get<bool>() ? "true" : "false");
    if (v.is_number_integer()) {
        bool hex = false;
        const std::optional<std::int64_t> w = number_word(word, hex);
        if (!w) return false;
        const std::int64_t n = v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                                      : v.get<std::int64_t>();
        if (n == *w) return true;
        // A signed 32-bit result may be written as its bit pattern (ret=0x80020001).
        return hex && n < 0 && n >= std::numeric_limits<std::int32_t>::min() && *w >= 0 &&
               *w <= std::numeric_limits<std::uint32_t>::max() &&
               static_cast<std::uint32_t>(n) == static_cast<std::uint32_t>(*w);
    }
    return v.dump() == word;
}

bool line_is(const ScenarioExpect& e, const JsonLine& line) {
    const char* key = e.call ? "call" : "event";
    const auto name = line.find(key);
    if (name == line.end() || !name->is_string() || name->get<std::string>() != e.text) return false;
    if (!e.args.empty()) {
        const auto args = line.find("args");
        if (args == line.end() || !args->is_array() || args->size() < e.args.size()) return false;
        for (std::size_t i = 0; i < e.args.size(); ++i)
            if (!value_is((*args)[i], e.args[i])) return false;
    }
    for (const auto& [member, word] : e.members) {
        const auto v = line.find(member);
        if (v == line.end() || !value_is(*v, word)) return false;
    }
    return true;
}

// The calls a trace line counts: its "repeat", 1 without one.
std::uint64_t repeat_of(const JsonLine& line) {
    const auto r = line.find("repeat");
    return r != line.end() && r->is_number_unsigned() ? r->get<std::uint64_t>() : 1;
}

std::string seconds(Time t) {
    char b[48];
    std::snprintf(b, sizeof b, "%llu.%06llu s", static_cast<unsigned long long>(t / 1000000),
                  static_cast<unsigned long long>(t % 1000000));
    return b;
}

std::string hex8(std::uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

} // namespace

std::string ExpectOutcome::message(const std::string& name) const {
    return name + ":" + std::to_string(expect->line) + ": " +
           (at ? "at " + scenario_time_text(*at) : std::string("at the end")) + " expected " +
           printable(expect->words) + ", found " + printable(found);
}

std::size_t Expectations::failed() const {
    std::size_t n = 0;
    for (const ExpectOutcome& o : outcomes_) n += !o.ok;
    return n;
}

Expectations::Mark Expectations::mark() const {
    const Trace& trace = devices_.handheld().trace();
    return {trace.written(), trace.held_repeat()};
}

void Expectations::attach(const Scenario& scenario, Trace& trace) {
    groups_.clear();
    shot_references_.clear();
    bool reads_trace = false;
    auto add = [&](const ScenarioExpect& e, std::optional<Time> at) {
        if (groups_.empty() || groups_.back().at != at) groups_.push_back({at, {}, {}, "the boot", false, false});
        if (e.kind == ScenarioExpectKind::shot) ++shot_references_[e.text];
        if (e.kind == ScenarioExpectKind::menu) menu_watched_ = reads_trace = true;
        if (e.kind != ScenarioExpectKind::seen && e.kind != ScenarioExpectKind::unseen) return;
        reads_trace = true;
        Watch w;
        w.line = e.line;
        w.expect = e;
        Json::dump_string(e.text, w.name_text);
        w.name_text = (e.call ? "\"call\":" : "\"event\":") + w.name_text;
        groups_.back().watches.push_back(std::move(w));
    };
    for (const ScenarioEvent& e : scenario.timeline)
        if (e.kind == ScenarioEventKind::expect) add(e.expect, e.time);
    for (const ScenarioExpect& e : scenario.expects) add(e, std::nullopt);
    // The first window begins at the boot.
    if (!groups_.empty()) groups_.front().reading = true;
    lines_ = trace.written();
    if (!reads_trace) return;
    trace_ = &trace;
    reader_ = trace.add_reader([this](const std::string& text) { read(text); });
}

Expectations::~Expectations() {
    if (trace_) trace_->remove_reader(reader_);
}

bool Expectations::matches(const Watch& w, const Mark& from, const std::string& text, std::size_t index) {
    // The name stands in a line as its member's text (docs/trace.md), so a line without that
    // text need not be read.
    if (text.find(w.name_text) == std::string::npos) return false;
    const JsonLine line = JsonLine::parse(text);
    // The line held back when the window began is new only if it has counted calls since.
    if (index == from.lines && from.held > 0 && repeat_of(line) <= from.held) return false;
    return line_is(w.expect, line);
}

void Expectations::read_menu(Menu& m, const std::string& text) {
    // The menu opens when the module asks for the mounted image's path, and closes when the
    // thread that opened it goes on after a draw (its write-back of the data cache) to anything
    // but another pass's read of the buttons: the closing draw is followed by the thaw of the
    // game's threads and the closing delay. Until it opens, only the opening is looked for.
    if (!m.open && text.find("\"call\":\"extension_get_image_path\"") == std::string::npos) return;
    if (text.find("\"call\":") == std::string::npos) return;
    const JsonLine line = JsonLine::parse(text);
    if (!line.contains("call")) return;
    const std::string op = line.at("call").get<std::string>();
    const long long tid = line.at("tid").get<long long>();
    if (op == "extension_get_image_path") {
        m = {true, tid, false};
        return;
    }
    if (!m.open || tid != m.tid) return;
    if (m.after_draw && op != "sceCtrlPeekBufferPositive") {
        m = {};
        return;
    }
    m.after_draw = op == "sceKernelDcacheWritebackAll";
}

void Expectations::read(const std::string& text) {
    const std::size_t index = lines_++;
    if (menu_watched_) read_menu(menu_, text);
    for (std::size_t g = group_; g < groups_.size(); ++g) {
        if (!groups_[g].reading) continue;
        for (Watch& w : groups_[g].watches) {
            // What a `seen` found, and the first line an `unseen` found, is all it tells.
            if (w.found || !matches(w, groups_[g].from, text, index)) continue;
            w.found = true;
            w.found_t = JsonLine::parse(text).at("t").get<Time>();
            w.found_line = text.size() > kQuotedLine ? text.substr(0, kQuotedLine) + "..." : text;
        }
    }
}

void Expectations::check(const ScenarioExpect& e, std::optional<Time> at) {
    while (group_ < groups_.size() && groups_[group_].at != at) ++group_;
    if (group_ < groups_.size() && !groups_[group_].checking) {
        // The next group's window begins at this group's first check; so does the end's, in
        // case the run is ended sooner (a timeline cut short never checks the groups between).
        groups_[group_].checking = true;
        const std::string since = at ? scenario_time_text(*at) : "the end";
        auto begin = [&](Group& g) {
            g.reading = true;
            g.from = mark();
            g.since = since;
            for (Watch& w : g.watches) w.found = false;
        };
        if (group_ + 1 < groups_.size()) begin(groups_[group_ + 1]);
        if (!groups_.back().at && group_ + 2 < groups_.size()) begin(groups_.back());
    }
    ExpectOutcome o;
    o.expect = &e;
    o.at = at;
    o.checked = devices_.handheld().kernel().now();
    o.found = found(e);
    o.ok = o.found.empty();
    outcomes_.push_back(std::move(o));
}

// What was found where it differs from what `e` expects; "" when it is as expected.
std::string Expectations::found(const ScenarioExpect& e) {
    Devices& d = devices_;
    switch (e.kind) {
    case ScenarioExpectKind::disc: {
        const std::optional<std::string>& mounted = d.extension.mounted();
        const bool served = d.extension.serving();
        if (e.text.empty()) return served ? *mounted : "";
        if (served && same_ignoring_case(*mounted, e.text)) return "";
        if (!mounted) return "none";
        return *mounted + (served ? "" : ", taken out");
    }
    case ScenarioExpectKind::alarm:
        return d.syscon.alarm() == e.value ? "" : std::to_string(d.syscon.alarm());
    case ScenarioExpectKind::drive:
        return static_cast<std::uint32_t>(d.umd.status()) == e.value
                   ? ""
                   : hex8(static_cast<std::uint32_t>(d.umd.status()), 2);
    case ScenarioExpectKind::thread:
    case ScenarioExpectKind::game: return found_threads(e);
    case ScenarioExpectKind::shot: return found_shot(e);
    case ScenarioExpectKind::menu: return found_menu(e);
    case ScenarioExpectKind::seen:
    case ScenarioExpectKind::unseen: return found_in_trace(e);
    }
    return "";
}

std::string Expectations::found_threads(const ScenarioExpect& e) {
    const Kernel& kernel = devices_.handheld().kernel();
    const Thread* cpu = on_cpu(kernel, devices_.timeline_thread());
    std::vector<const Thread*> threads;
    if (e.kind == ScenarioExpectKind::game) {
        for (int id : devices_.game.thread_ids())
            if (const Thread* t = kernel.find(id)) threads.push_back(t);
        if (threads.empty()) return "the game has no threads";
    } else {
        for (const auto& t : kernel.threads())
            if (t->name == e.text) threads.push_back(t.get());
        if (threads.empty()) return "no thread named " + e.text;
    }
    for (const Thread* t : threads) {
        const ScenarioThreadState s = state_of(*t, cpu);
        if (s == e.state) continue;
        std::string what = e.kind == ScenarioExpectKind::game ? t->name + " (id " + std::to_string(t->id) + ") "
                                                              : t->name + " ";
        return what + state_name(s);
    }
    return "";
}

std::string Expectations::found_shot(const ScenarioExpect& e) {
    const Display& display = devices_.display;
    const std::vector<std::uint8_t> pixels = display.shown();
    const std::vector<std::uint8_t> shown =
        pixels_rgb(pixels.data(), kScreenWidth, kScreenHeight, kBufferWidth, static_cast<int>(display.format()));
    std::vector<std::uint8_t> want;
    std::string found;
    if (read_png_rgb(e.text, kScreenWidth, kScreenHeight, want, found)) {
        std::size_t differ = 0, first = 0;
        for (std::size_t i = 0; i < shown.size(); i += 3)
            if (shown[i] != want[i] || shown[i + 1] != want[i + 1] || shown[i + 2] != want[i + 2]) {
                if (differ++ == 0) first = i / 3;
            }
        if (differ <= e.value) return "";
        char at[64];
        std::snprintf(at, sizeof at, "the first at x %zu, y %zu", first % kScreenWidth, first / kScreenWidth);
        found = std::to_string(differ) + (differ == 1 ? " pixel differs" : " pixels differ") +
                (e.value ? " (at most " + std::to_string(e.value) + " may)" : std::string()) + ", " + at;
    }
    // What the display showed goes beside the reference, to be looked at or taken as the new one.
    const auto count = shot_references_.find(e.text);
    const std::string actual = actual_picture(e.text, e.line, count != shot_references_.end() && count->second > 1);
    std::string error;
    if (!write_png_rgb(actual, shown, kScreenWidth, kScreenHeight, error))
        return found + "; the picture shown could not be written: " + error;
    found += "; the picture shown is ";
    found += actual;
    return found;
}

std::string actual_picture(const std::string& reference, int line, bool several) {
    std::string name = reference;
    if (what_name_says(name) == NameSays::picture) name.resize(name.size() - 4);
    // Appended piece by piece: GCC 12 misreads "literal" + a temporary string as an
    // overlapping copy (-Wrestrict).
    if (several) {
        name += '.';
        name += std::to_string(line);
    }
    name += ".actual.png";
    return name;
}

std::string Expectations::found_in_trace(const ScenarioExpect& e) {
    if (group_ >= groups_.size()) return "this expectation is not among the scenario's";
    const Group& g = groups_[group_];
    const auto w = std::find_if(g.watches.begin(), g.watches.end(), [&](const Watch& x) { return x.line == e.line; });
    if (w == g.watches.end()) return "this expectation is not among the scenario's";
    bool found = w->found;
    Time t = w->found_t;
    std::string text = w->found_line;
    // The line held back for folding comes last in the window.
    const Trace& trace = devices_.handheld().trace();
    if (!found && trace.held_repeat() > 0) {
        const std::string held = trace.held_line();
        if (matches(*w, g.from, held, trace.written())) {
            found = true;
            t = JsonLine::parse(held).at("t").get<Time>();
            text = held.size() > kQuotedLine ? held.substr(0, kQuotedLine) + "..." : held;
        }
    }
    if (e.kind == ScenarioExpectKind::seen) return found ? "" : "none since " + g.since;
    return found ? "one at " + seconds(t) + ": " + text : "";
}

std::string Expectations::found_menu(const ScenarioExpect& e) {
    Menu now = menu_;
    const Trace& trace = devices_.handheld().trace();
    if (trace.held_repeat() > 0) read_menu(now, trace.held_line());
    if (now.open == e.open) return "";
    return now.open ? "menu open" : "menu closed";
}

} // namespace sim
