/*
 * Turns a parsed scenario into a stick folder plus a JSON plan for the driver, and later judges
 * the scenario's expectations from what the driver wrote. prepare runs first: it asks refused
 * whether the scenario can be played at all, writes the stick, and ties each expectation to a
 * numbered mark in the plan. After the driver has played that plan, evaluate takes the same Run
 * and looks each Check up by its mark. The two meet in Check::found: prepare puts a reason there
 * for what cannot be observed, and evaluate judges only checks where it is still empty. Checks
 * point into the Scenario, so it must outlive the Run.
 */
#include "tools/ppsspp/harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/operations.h"
#include "sim/devices/devices.h"
#include "sim/devices/memstick.h"
#include "sim/devices/picture.h"
#include "sim/devices/plugin_list.h"
#include "sim/files/output.h"
#include "sim/files/read.h"
#include "sim/words/case.h"

namespace ppsspp {

namespace {

using sim::Scenario;
using sim::ScenarioEventKind;
using sim::ScenarioExpect;
using sim::ScenarioExpectKind;

std::string at_line(const std::string& name, int line, const std::string& what) {
    return name + ":" + std::to_string(line) + ": " + what;
}

// The page's names of the port's buttons (harness.js, PAD).
struct PortButton {
    std::uint32_t mask;
    const char* name;
};
// The rows have to cover the bits of kPortButtons: button_names drops a held bit that has no row
// here without a word. Their order is also the order of the names in the plan, whichever button
// was pressed first.
constexpr PortButton kPortButtonNames[] = {
    {PSP_CTRL_SELECT, "SELECT"}, {PSP_CTRL_START, "START"},       {PSP_CTRL_UP, "UP"},
    {PSP_CTRL_RIGHT, "RIGHT"},   {PSP_CTRL_DOWN, "DOWN"},         {PSP_CTRL_LEFT, "LEFT"},
    {PSP_CTRL_LTRIGGER, "L"},    {PSP_CTRL_RTRIGGER, "R"},        {PSP_CTRL_TRIANGLE, "TRIANGLE"},
    {PSP_CTRL_CIRCLE, "CIRCLE"}, {PSP_CTRL_CROSS, "CROSS"},       {PSP_CTRL_SQUARE, "SQUARE"},
};

// Starts from an explicit array so that holding nothing gives [], which tells the driver to let
// go, and not a JSON null.
nlohmann::json button_names(std::uint32_t held) {
    nlohmann::json names = nlohmann::json::array();
    for (const PortButton& b : kPortButtonNames)
        if (held & b.mask) names.push_back(b.name);
    return names;
}

// Compares the whole mask, so the caller passes a single bit; two bits together find no name and
// give "?".
std::string scenario_button_name(std::uint32_t mask) {
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (b.mask == mask) return std::string(b.name);
    return "?";
}

// The frame after which an event of time `t` acts: the first whose end is at or after `t`.
std::uint64_t frame_of(sim::ScenarioTime t) { return (t + kFramePeriod - 1) / kFramePeriod; }


// Why PPSSPP cannot tell an expectation, or "" when it can.
std::string unobservable(const ScenarioExpect& x, bool stand_in) {
    switch (x.kind) {
    case ScenarioExpectKind::shot: return "";
    case ScenarioExpectKind::disc: return stand_in ? "" : "no stand-in serves a disc (module none)";
    case ScenarioExpectKind::seen:
    case ScenarioExpectKind::unseen:
        if (!x.call || !extension_operation(x.text))
            return "PPSSPP tells no trace of " + x.text + "; only the stand-in's log of the extension's calls is read";
        if (!stand_in) return "no stand-in serves the extension (module none)";
        // A log line carries one result next to its arguments, so `ret` is the only member there
        // is anything to compare with.
        for (const auto& [member, value] : x.members)
            if (member != "ret") return "the stand-in's log has no member " + member;
        return "";
    case ScenarioExpectKind::menu: return "PPSSPP shows no state of the plug-in's menu";
    case ScenarioExpectKind::thread:
    case ScenarioExpectKind::game: return "PPSSPP shows no state of its threads";
    case ScenarioExpectKind::alarm: return "PPSSPP has no system controller's wake alarm to read";
    case ScenarioExpectKind::drive: return "PPSSPP shows no UMD drive status";
    }
    // Reached only by a kind without a case above, which is then skipped with this text instead of
    // being judged.
    return "not told on PPSSPP";
}

bool write_text(const std::filesystem::path& file, const std::string& text, std::string& error) {
    // A failure to make the folder is not looked at here; the result is that of the write alone.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return sim::write_file(file.string(), text.data(), text.size(), error);
}

bool copy_file(const std::string& from, const std::filesystem::path& to, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    // Without overwrite_existing a file already at the target would count as an error.
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)) {
        error = from + ": cannot be copied to the stick: " + ec.message();
        return false;
    }
    return true;
}

// "ms0:/a/b" -> "a/b" under the stick's folder.
std::string stick_relative(const std::string& path) { return path.substr(5); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number as the log or a scenario writes it: decimal, negative decimal or 0x hexadecimal,
// as its 32-bit pattern.
bool number(const std::string& text, std::uint32_t& out) {
    // strtoll on an empty text stops at its terminator and returns 0, which would pass the checks
    // below as a valid zero.
    if (text.empty()) return false;
    // The conversions set errno on overflow but do not clear it, so an old value would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    // A bare "0x" is too short for this branch; the decimal one then stops at the x and refuses
    // it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
        if (*end || errno || v > 0xFFFFFFFFull) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The range joins signed and unsigned 32-bit values, so "-1", "4294967295" and "0xFFFFFFFF"
    // all come out as the pattern 0xFFFFFFFF and compare equal.
    if (*end || errno || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// A quoted field of the log without its quotes and escapes; false when it is no string.
bool string_field(const std::string& field, std::string& out) {
    if (field.size() < 2 || field.front() != '"') return false;
    // The last quote closes the string, so escaped quotes inside it do not end it early. When the
    // only quote is the opening one, close is 0 and the field is no string.
    std::size_t close = field.rfind('"');
    if (close == 0) return false;
    out.clear();
    // Undoes two escapes: \xHH becomes one byte, and a backslash before another character leaves
    // that character. The field "a\x41\"" with its outer quotes thus reads as aA followed by a
    // quote.
    for (std::size_t i = 1; i < close; ++i) {
        if (field[i] != '\\') {
            out += field[i];
        } else if (i + 1 < close && field[i + 1] == 'x' && i + 3 < close) {
            int hi = hex_digit(field[i + 2]), lo = hex_digit(field[i + 3]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 3;
        } else if (i + 1 < close) {
            out += field[++i];
        }
    }
    return true;
}

} // namespace

// The platform's operation table is expanded with a row macro into one `if` per operation. Rows of
// other libraries compare false on the library's name, so an operation of the same name elsewhere
// does not count.
bool extension_operation(const std::string& name) {
#define QM_PPSSPP_EXTENSION_ROW(library, stub_flags, operation, nid) \
    if (std::string_view(#library) == "SystemCtrlForKernel" && name == #operation) return true;
    QM_PLATFORM_OPERATIONS(QM_PPSSPP_EXTENSION_ROW)
#undef QM_PPSSPP_EXTENSION_ROW
    return false;
}

// Splits at tabs: a number, the call's name, then arguments and a result. "12", "foo", "1", "=0"
// gives what "foo", fields {"1"} and result "0". `out` is left as it was when the line is refused.
bool parse_log_line(const std::string& line, LogLine& out) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        // Empty words are kept, since the arguments are matched by position and a dropped one
        // would shift those after it.
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (words.size() < 2 || words[0].empty() ||
        !std::all_of(words[0].begin(), words[0].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = LogLine{words[1], {}, {}};
    for (std::size_t i = 2; i < words.size(); ++i) {
        // A quoted argument begins with its quote, so a text that itself starts with '=' is not
        // mistaken for the result.
        if (!words[i].empty() && words[i][0] == '=') out.result = words[i].substr(1);
        else out.fields.push_back(words[i]);
    }
    return true;
}

// The field's form decides the comparison. A quoted field is compared as text and never as a
// number, so a logged "10" in quotes does not match 0xA, while an unquoted 10 does.
bool log_field_matches(const std::string& field, const std::string& expected) {
    if (expected == "*") return true;
    std::string text;
    if (string_field(field, text)) return text == expected;
    if (field == "null") return expected == "null";
    std::uint32_t a = 0, b = 0;
    return number(field, a) && number(expected, b) && a == b;
}

std::string refused(const Scenario& s, const std::string& name) {
    struct Refusal {
        int line;
        std::string why;
    };
    // Links, fails and the timeline are walked one after the other, so the first refusal found
    // need not be the first in the scenario. They are gathered here and the lowest line is picked
    // at the end.
    std::vector<Refusal> found;
    for (const sim::ScenarioEntry& l : s.links)
        found.push_back({l.line, "PPSSPP's memory stick holds no entry that lists as a link"});
    // The stand-in fails calls of its own operations as its settings say; nothing else can fail.
    std::size_t served_fails = 0;
    for (const sim::ScenarioFail& f : s.fails) {
        if (!extension_operation(f.operation))
            found.push_back({f.line, "PPSSPP cannot make " + f.operation +
                                         " fail (the stand-in fails only the extension's own operations)"});
        else if (!s.module)
            found.push_back({f.line, "no stand-in serves " + f.operation + " to fail it (module none)"});
        else if (++served_fails > kStandInFails)
            found.push_back({f.line, "the stand-in takes at most " + std::to_string(kStandInFails) + " fail lines"});
    }
    for (const sim::ScenarioEvent& e : s.timeline) {
        switch (e.kind) {
        case ScenarioEventKind::hold:
        case ScenarioEventKind::release: {
            // A bare `release` lets every button go, the ones the port lacks among them.
            if (e.kind == ScenarioEventKind::release && e.buttons == sim::ScenarioAllButtons) break;
            const std::uint32_t missing = e.buttons & ~kPortButtons;
            if (missing) {
                // Keeps the lowest set bit, as scenario_button_name knows single buttons only:
                // 0x30000 & 0xFFFD0000 is 0x10000.
                std::uint32_t first = missing & (~missing + 1);
                found.push_back({e.line, "PPSSPP's port has no button " + scenario_button_name(first) +
                                             " (it has SELECT START UP RIGHT DOWN LEFT L R TRIANGLE CIRCLE CROSS SQUARE)"});
            }
            break;
        }
        case ScenarioEventKind::stop: found.push_back({e.line, "PPSSPP does not call a plug-in's module_stop"}); break;
        case ScenarioEventKind::disc: found.push_back({e.line, "PPSSPP's disc cannot be taken out or put in here"}); break;
        case ScenarioEventKind::power: found.push_back({e.line, "PPSSPP has no power switch to press here"}); break;
        case ScenarioEventKind::spawn: found.push_back({e.line, "PPSSPP cannot start a thread of another module here"}); break;
        case ScenarioEventKind::fail:
        case ScenarioEventKind::heal:
            found.push_back({e.line, "PPSSPP cannot make " + e.fail.operation + e.text + " fail from a time on"});
            break;
        case ScenarioEventKind::shot:
        case ScenarioEventKind::expect: break;
        }
    }
    if (!s.display) found.push_back({0, "display none: PPSSPP's display always has its frame buffer"});
    if (!s.disc) found.push_back({0, "disc no: PPSSPP boots with the game's disc"});
    if (found.empty()) return {};
    auto first = std::min_element(found.begin(), found.end(), [](const Refusal& a, const Refusal& b) {
        return (a.line == 0 ? 1 << 30 : a.line) < (b.line == 0 ? 1 << 30 : b.line);
    });
    return first->line ? at_line(name, first->line, first->why) : name + ": " + first->why;
}

// Appends to run.shots and run.checks and numbers the marks from 1, so it wants a fresh Run.
bool prepare(const Scenario& s, const std::string& name, const Files& files, const std::string& work, Run& run,
             std::string& error) {
    // Asked before anything is written, so a refused scenario leaves `work` untouched. The code
    // below relies on it having passed.
    if (std::string why = refused(s, name); !why.empty()) {
        error = why;
        return false;
    }
    namespace fs = std::filesystem;
    const fs::path stick = fs::path(work) / "stick";
    std::error_code ec;
    fs::create_directories(stick, ec);
    {
        // The scenario's own layout goes first; the plug-in image copied afterwards replaces a
        // file the layout put at the same path.
        sim::MemoryStick memstick(stick.string());
        if (std::string e = sim::lay_out_stick(memstick, s, name); !e.empty()) {
            error = e;
            return false;
        }
    }
    // Must be set before the checks get their reasons below, since unobservable depends on it.
    run.stand_in = s.module.has_value();
    const std::string plugin = s.prx ? *s.prx : files.plugin;
    if (run.stand_in) {
        // Where the handheld's firmware has it: the stand-in is PPSSPP's plug-in and starts the
        // plug-in of seplugins/game.txt with its path, which finds quillomaret.ini beside it.
        const std::string& module = *s.module;
        // The leading "ms0:/" goes with its slash: on POSIX, joining an absolute path would
        // discard the stick's folder and write outside it.
        if (!copy_file(plugin, stick / stick_relative(module), error)) return false;
        if (!write_text(stick / sim::kPluginListFile, module + " 1\n", error)) return false;
        if (!copy_file(files.extension, stick / "PSP/PLUGINS/quillomaret-extension/extension.prx", error)) return false;
        if (!write_text(stick / "PSP/PLUGINS/quillomaret-extension/plugin.ini",
                        "[options]\ntype=prx\nfilename=extension.prx\nversion=1\n[games]\nALL=true\n", error))
            return false;
        std::string settings;
        // Packs the configuration into little-endian words: bytes 1, 2, 0, 0 at offset 8 make 513
        // and the line "config 8 32 513". Words of zero get no line.
        for (std::size_t at = 0; at + 4 <= s.config.size(); at += 4) {
            std::uint32_t word = s.config[at] | s.config[at + 1] << 8 | s.config[at + 2] << 16 |
                                 static_cast<std::uint32_t>(s.config[at + 3]) << 24;
            if (word) settings += "config " + std::to_string(at) + " 32 " + std::to_string(word) + "\n";
        }
        if (s.mount) settings += "mount " + *s.mount + "\n";
        if (s.path) settings += "path " + sim::scenario_text_escaped(*s.path) + "\n";
        // refused has already made sure that these are the extension's operations and no more than
        // kStandInFails. A call number of 0 leaves the "call" part out.
        for (const sim::ScenarioFail& f : s.fails)
            settings += "fail " + f.operation + " " + std::to_string(f.value) +
                        (f.call ? " call " + std::to_string(f.call) : std::string()) + "\n";
        if (!write_text(stick / kStandInSettings, settings, error)) return false;
    } else {
        // module none: PPSSPP's own loader starts the plug-in, with no start argument.
        if (!copy_file(plugin, stick / "PSP/PLUGINS/quillomaret/quillomaret.prx", error)) return false;
        if (!write_text(stick / "PSP/PLUGINS/quillomaret/plugin.ini",
                        "[options]\ntype=prx\nfilename=quillomaret.prx\nversion=1\n[games]\nALL=true\n", error))
            return false;
    }
    if (s.format != 3 && !write_text(stick / kGameSettings, "format " + std::to_string(s.format) + "\n", error))
        return false;

    // The timeline, as frames. Buttons are the set held from the next frame on.
    nlohmann::json events = nlohmann::json::array();
    // Each event carries the full set held, not the change: hold UP, hold CROSS, release UP gives
    // [UP], [UP, CROSS], [CROSS].
    std::uint32_t held = 0;
    int marks = 0;
    // A time that stands for "no mark yet", so an expectation at time 0 still opens the first
    // mark.
    sim::ScenarioTime last_mark_time = ~sim::ScenarioTime{0};
    for (const sim::ScenarioEvent& e : s.timeline) {
        // Rounds up to a frame's end: time 0 is frame 0, 1 to 16683 are frame 1, and 16684 is
        // frame 2.
        const std::uint64_t frame = frame_of(e.time);
        switch (e.kind) {
        case ScenarioEventKind::hold:
            held |= e.buttons;
            events.push_back({{"frame", frame}, {"hold", button_names(held & kPortButtons)}});
            break;
        case ScenarioEventKind::release:
            held &= ~e.buttons;
            events.push_back({{"frame", frame}, {"hold", button_names(held & kPortButtons)}});
            break;
        case ScenarioEventKind::shot:
            events.push_back({{"frame", frame}, {"shot", "scenario/" + e.text}});
            run.shots.push_back(e.text);
            break;
        case ScenarioEventKind::expect: {
            // Expectations of one time share a mark and so see the same stretch of log; with a
            // mark each, the second would find an empty stretch. Times 0, 0 and 40000 get marks 1,
            // 1 and 2.
            if (e.time != last_mark_time) {
                ++marks;
                events.push_back({{"frame", frame}, {"mark", marks}});
                last_mark_time = e.time;
            }
            Check c;
            c.expect = &e.expect;
            c.time = e.time;
            c.mark = marks;
            if (e.expect.kind == ScenarioExpectKind::shot) {
                // Named by the scenario's line, which keeps these apart from the scenario's own
                // shots under "scenario/". evaluate finds the picture by this same name.
                c.shot = "expect/" + std::to_string(e.line) + ".png";
                events.push_back({{"frame", frame}, {"shot", c.shot}});
            }
            run.checks.push_back(c);
            break;
        }
        // The kinds stop, disc, power, spawn, fail and heal do not get here, as refused has ended
        // prepare on them.
        default: break;
        }
    }
    // At least one frame is played, even when the scenario ends at time 0.
    const std::uint64_t end = std::max<std::uint64_t>(frame_of(s.end), 1);
    // The closing mark gets a number of its own, even if a timed expectation falls on the same
    // frame.
    ++marks;
    events.push_back({{"frame", end}, {"mark", marks}});
    for (const ScenarioExpect& x : s.expects) {
        Check c;
        c.expect = &x;
        c.at_end = true;
        c.time = s.end;
        c.mark = marks;
        if (x.kind == ScenarioExpectKind::shot) {
            c.shot = "expect/" + std::to_string(x.line) + ".png";
            events.push_back({{"frame", end}, {"shot", c.shot}});
        }
        run.checks.push_back(c);
    }
    // Each check starts as skipped; an empty reason is what lets evaluate judge it.
    for (Check& c : run.checks) {
        c.status = Check::Status::skipped;
        c.found = unobservable(*c.expect, run.stand_in);
    }

    // The order under "watch" is relied on by evaluate: entry 0 of a mark's files is the log and
    // entry 1 the disc file.
    run.plan = {
        {"title", name},
        {"chromium", files.chromium},
        {"core", files.core},
        {"system", files.system},
        {"page", files.page},
        {"stick", stick.string()},
        {"game", files.game},
        {"profile", (fs::path(work) / "profile").string()},
        {"out", (fs::path(work) / "out").string()},
        {"end", end},
        {"events", events},
        {"watch", {kStandInLog, kStandInDisc}},
    };
    return true;
}

bool evaluate(const std::string& work, Run& run, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path out = fs::path(work) / "out";
    std::string text;
    if (!sim::read_file((out / "marks.json").string(), {64u << 20, "the driver's marks"}, text, error)) return false;
    // With exceptions turned off, malformed JSON gives a discarded value, which the array test
    // then catches.
    nlohmann::json marks = nlohmann::json::parse(text, nullptr, false);
    if (!marks.is_array()) {
        error = (out / "marks.json").string() + ": not the driver's marks";
        return false;
    }
    // Each mark's files, decoded: the log's bytes and the disc file's, or none.
    struct Seen {
        std::string log;
        std::optional<std::string> disc;
    };
    std::map<int, Seen> at;
    // Decodes base64, or gives nothing when the value is no string. Characters outside the
    // alphabet, the '=' padding among them, are passed over, and leftover bits under a full byte
    // are dropped: "TWE=" yields 77 and 97, "Ma".
    auto decode = [](const nlohmann::json& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string in = v.get<std::string>(), bytes;
        std::uint32_t acc = 0;
        int bits = 0;
        for (char c : in) {
            std::size_t d = kAlphabet.find(c);
            if (d == std::string::npos) continue;
            acc = acc << 6 | static_cast<std::uint32_t>(d);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
        return bytes;
    };
    for (const nlohmann::json& m : marks) {
        if (!m.is_object() || !m.contains("mark") || !m.contains("files")) continue;
        const nlohmann::json& f = m["files"];
        Seen seen;
        // A missing log counts as an empty one, but a missing disc file stays apart from an empty
        // one, because the disc check reports them differently.
        if (f.size() > 0) seen.log = decode(f[0]).value_or("");
        if (f.size() > 1) seen.disc = decode(f[1]);
        at[m["mark"].get<int>()] = seen;
    }

    // The log's lines between the previous mark and this one.
    auto window = [&](int mark) {
        std::vector<LogLine> lines;
        const std::string& now = at[mark].log;
        // Starts where the previous mark's log ended: 120 bytes at mark 2 and 200 at mark 3 leave
        // the last 80 for mark 3. The min keeps substr in range if the log has shrunk, and count
        // is asked first so that at[] does not add an empty mark.
        std::size_t from = mark > 1 && at.count(mark - 1) ? std::min(at[mark - 1].log.size(), now.size()) : 0;
        std::istringstream in(now.substr(from));
        for (std::string line; std::getline(in, line);) {
            LogLine l;
            if (parse_log_line(line, l)) lines.push_back(l);
        }
        return lines;
    };

    {
        std::string log;
        std::string ignored;
        // Reads the log as the run left it, not as of a mark. Failure to read it is no error:
        // stand_in_ready just stays false.
        if (sim::read_file((out / "files/0").string(), {64u << 20, "the stand-in's log"}, log, ignored)) {
            std::istringstream in(log);
            for (std::string line; std::getline(in, line);) {
                LogLine l;
                if (parse_log_line(line, l) && l.what == "ready") run.stand_in_ready = true;
            }
        }
    }
    for (Check& c : run.checks) {
        if (!c.found.empty()) continue; // skipped: its reason is set
        const ScenarioExpect& x = *c.expect;
        // An expectation whose moment never came is skipped, not failed. The test also guards the
        // at[c.mark] lookups below.
        if (!at.count(c.mark)) {
            c.status = Check::Status::skipped;
            c.found = "the driver reached no frame of this time";
            continue;
        }
        // Leaving a case early keeps this false, so the check ends as failed with the reason in
        // found.
        bool ok = false;
        switch (x.kind) {
        case ScenarioExpectKind::shot: {
            std::vector<std::uint8_t> want, got;
            int ww = 0, wh = 0, gw = 0, gh = 0;
            std::string e;
            // The picture to compare with belongs to the scenario, so failing to read it ends the
            // evaluation; a missing shot of the run only fails its check.
            if (!sim::read_png_rgb(x.text, want, ww, wh, e)) {
                error = e;
                return false;
            }
            if (!sim::read_png_rgb((out / "shots" / c.shot).string(), got, gw, gh, e)) {
                c.found = "no picture: " + e;
                break;
            }
            if (ww != gw || wh != gh) {
                c.found = "a picture of " + std::to_string(gw) + " x " + std::to_string(gh) + " pixels";
                break;
            }
            std::uint32_t differ = 0;
            // A pixel counts once, however many of its three channels differ, and x.value is the
            // most allowed: with 5, five differing pixels pass and six fail. The sizes were
            // compared above, so one index serves both pictures.
            for (std::size_t i = 0; i + 2 < got.size(); i += 3)
                differ += got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2];
            ok = differ <= x.value;
            c.found = std::to_string(differ) + " pixels that differ";
            break;
        }
        case ScenarioExpectKind::disc: {
            const std::optional<std::string>& d = at[c.mark].disc;
            // The closing newline shows that the file is complete. A newline alone is a finished
            // file that names no disc and is told as "none".
            if (!d || d->empty() || d->back() != '\n') {
                c.found = d ? "a disc file being written" : "no disc file: the stand-in has not started";
                break;
            }
            std::string served = d->substr(0, d->size() - 1);
            ok = x.text.empty() ? served.empty() : sim::same_ignoring_case(served, x.text);
            c.found = served.empty() ? "none" : served;
            break;
        }
        case ScenarioExpectKind::seen:
        case ScenarioExpectKind::unseen: {
            bool any = false;
            // Only calls logged since the previous mark are searched, so a call from before an
            // earlier expectation does not satisfy a later one.
            for (const LogLine& l : window(c.mark)) {
                // Arguments match from the left, and a call with more of them than the scenario
                // lists still fits.
                if (l.what != x.text || l.fields.size() < x.args.size()) continue;
                bool match = true;
                for (std::size_t i = 0; match && i < x.args.size(); ++i) match = log_field_matches(l.fields[i], x.args[i]);
                // Only `ret` can occur here, since prepare gave checks with other members a reason
                // to be skipped. A line without a result cannot meet it.
                for (const auto& [member, value] : x.members)
                    match = match && !l.result.empty() && log_field_matches(l.result, value);
                any = any || match;
            }
            // One matching line passes `seen` and fails `unseen`; no match does the reverse.
            ok = (x.kind == ScenarioExpectKind::seen) == any;
            c.found = any ? "such a line in the stand-in's log" : "no such line in the stand-in's log";
            break;
        }
        default: break;
        }
        c.status = ok ? Check::Status::ok : Check::Status::failed;
    }
    return true;
}

} // namespace ppsspp
