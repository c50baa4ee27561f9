// The scenario writer: a record back as the language's directives, for a run that was played
// rather than written (a recording) to be run again as a scenario.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace sim {
namespace {

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}


std::string buttons(std::uint32_t mask) {
    std::string names;
    for (const ScenarioButtonName& b : ScenarioButtonNames)
        if (mask & b.mask) {
            names += ' ';
            names += b.name;
        }
    return names;
}

std::string fail_words(const ScenarioFail& f) {
    std::string words = f.operation;
    if (f.value != ScenarioDefaultFailValue) {
        words += ' ';
        words += hex(f.value);
    }
    if (f.call != 0) {
        words += " call ";
        words += std::to_string(f.call);
    }
    return words;
}

// The expectation's own words, but for a shot's picture, which may have been found from the
// scenario's folder since.
std::string expect_words(const ScenarioExpect& x) {
    if (x.kind != ScenarioExpectKind::shot) return "expect " + x.words;
    std::string words = "expect shot ";
    words += x.text;
    if (x.value != 0) {
        words += " differ ";
        words += std::to_string(x.value);
    }
    return words;
}

std::string event_words(const ScenarioEvent& e) {
    switch (e.kind) {
    case ScenarioEventKind::hold: return "hold" + buttons(e.buttons);
    case ScenarioEventKind::release:
        return e.buttons == ScenarioAllButtons ? "release" : "release" + buttons(e.buttons);
    case ScenarioEventKind::shot: return "shot " + e.text;
    case ScenarioEventKind::stop: return "stop";
    case ScenarioEventKind::disc: return e.disc ? "disc yes" : "disc no";
    case ScenarioEventKind::power: return "power";
    case ScenarioEventKind::spawn: return "spawn " + e.text;
    case ScenarioEventKind::fail: return "fail " + fail_words(e.fail);
    case ScenarioEventKind::heal: return "heal " + e.text;
    case ScenarioEventKind::expect: return expect_words(e.expect);
    }
    return "";
}

} // namespace

// The text of `ini` and `path` as the parser reads it back: printable ASCII as it is, the
// escapes for the rest, and a blank at either end as \x20 or \t, which the line would lose.
std::string scenario_text_escaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool edge = i == 0 || i + 1 == text.size();
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c > 0x7E || (c == ' ' && edge)) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string write_scenario(const Scenario& s) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };

    struct Entry {
        int line;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const ScenarioEntry& d : s.dirs) entries.push_back({d.line, "dir  " + d.path + "/"});
    for (const ScenarioFile& f : s.files) {
        std::string text = "file " + f.path;
        if (f.label) text += " label " + *f.label;
        if (f.size) text += " size " + std::to_string(*f.size);
        entries.push_back({f.line, text});
    }
    for (const ScenarioEntry& l : s.links) entries.push_back({l.line, "link " + l.path});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
    for (const Entry& e : entries) line(e.text);
    if (!entries.empty()) line("");

    // Without a `module` line the stick's plug-in list, where there is one, says what boots:
    // a scenario that has none is written without one.
    if (s.module_line != 0 || s.module != Scenario{}.module || s.prx)
        line("module " + s.module.value_or("none") + (s.prx ? " prx " + *s.prx : std::string()));
    if (s.ini) line("ini " + scenario_text_escaped(*s.ini));
    // The record in 32-bit words, each one that is not zero.
    for (std::size_t at = 0; at < ScenarioConfigSize; at += 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(s.config[at]) | s.config[at + 1] << 8 |
                                   s.config[at + 2] << 16 | static_cast<std::uint32_t>(s.config[at + 3]) << 24;
        if (word != 0) line("config " + std::to_string(at) + " 32 " + hex(word));
    }
    if (s.mount) line("mount " + *s.mount);
    if (s.path) line("path " + scenario_text_escaped(*s.path));
    line("format " + std::to_string(s.format));
    if (!s.display) line("display none");
    line("clock " + std::to_string(s.clock));
    line("alarm " + std::to_string(s.alarm));
    line("game " + std::to_string(s.game));
    if (!s.disc) line("disc no");
    for (const ScenarioFail& f : s.fails) line("fail " + fail_words(f));

    if (!s.timeline.empty()) line("");
    for (const ScenarioEvent& e : s.timeline) line("at " + scenario_time_text(e.time) + " " + event_words(e));
    for (const ScenarioExpect& x : s.expects) line(expect_words(x));
    line("end " + scenario_time_text(s.end));
    return out;
}

} // namespace sim
