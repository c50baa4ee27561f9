// Any bytes as a scenario file, through the parser: it never crashes and never throws past
// its interface; a refused file gets one message "NAME:LINE: what" whose line is one of the
// file's, and leaves the record as it was; an accepted one gives a record that keeps every
// promise the record makes to the devices and the runner, and that the writer writes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/operations.h"
#include "sim/scenario/scenario.h"

namespace {

constexpr std::string_view NAME = "fuzz.scn";
constexpr std::string_view STICK = "ms0:/";

bool is_operation(std::string_view name) {
#define QM_FUZZ_OPERATION(library, flags, op, nid) #op,
    static constexpr std::string_view operations[] = {QM_PLATFORM_OPERATIONS(QM_FUZZ_OPERATION)};
#undef QM_FUZZ_OPERATION
    for (std::string_view op : operations)
        if (op == name) return true;
    return false;
}

// Names separated by '/', none empty, "." or "..".
bool names_stay_inside(std::string_view names) {
    for (;;) {
        const std::size_t slash = names.find('/');
        const std::string_view name = names.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        names.remove_prefix(slash + 1);
    }
}

bool stick_path(std::string_view path) {
    return path.substr(0, STICK.size()) == STICK && names_stay_inside(path.substr(STICK.size()));
}

int line_count(std::string_view text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

void check_refusal(const std::string& error, int lines) {
    const std::string prefix = std::string(NAME) + ":";
    FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0, "the message starts with the name");
    std::size_t at = prefix.size();
    long line = 0;
    while (at < error.size() && error[at] >= '0' && error[at] <= '9' && line < 1000000000)
        line = line * 10 + (error[at++] - '0');
    FUZZ_CHECK(line >= 1 && line <= (lines > 1 ? lines : 1),
               "the message names a line of the file");
    FUZZ_CHECK(error.compare(at, 2, ": ") == 0 && error.size() > at + 2,
               "the message says what is wrong after the line");
}

void check_record(const sim::Scenario& s, int lines) {
    const auto line_ok = [&](int line) { return line >= 1 && line <= lines; };
    for (const sim::ScenarioFile& f : s.files) {
        FUZZ_CHECK(stick_path(f.path) && line_ok(f.line), "a file has a stick path and its line");
        if (f.label) {
            FUZZ_CHECK(!f.label->empty() && f.label->size() <= 32,
                       "a label has 1 to 32 characters");
            for (char c : *f.label)
                FUZZ_CHECK(c > 0x20 && c < 0x7F, "a label is printable ASCII without blanks");
            if (f.size)
                FUZZ_CHECK(*f.size >= sim::ScenarioImageMinSize, "an image is not too small");
        }
    }
    for (const sim::ScenarioEntry& e : s.dirs)
        FUZZ_CHECK(stick_path(e.path) && line_ok(e.line),
                   "a directory has a stick path and its line");
    for (const sim::ScenarioEntry& e : s.links)
        FUZZ_CHECK(stick_path(e.path) && line_ok(e.line), "a link has a stick path and its line");
    if (s.module) FUZZ_CHECK(stick_path(*s.module), "the module has a stick path");
    FUZZ_CHECK(!s.ini || s.module, "an ini file lives in the module's directory");
    if (s.mount) FUZZ_CHECK(stick_path(*s.mount), "the mounted image has a stick path");
    if (s.path) FUZZ_CHECK(s.path->find('\0') == std::string::npos, "the reported path has no NUL");
    FUZZ_CHECK(s.format <= 3, "the pixel format is 0 to 3");
    for (const sim::ScenarioFail& f : s.fails)
        FUZZ_CHECK(is_operation(f.operation) && line_ok(f.line), "a failure names an operation");

    sim::ScenarioTime previous = 0;
    for (const sim::ScenarioEvent& e : s.timeline) {
        FUZZ_CHECK(e.time >= previous, "the timeline is sorted by time");
        FUZZ_CHECK(e.time <= s.end, "no event lies after the end");
        FUZZ_CHECK(line_ok(e.line), "an event keeps its line");
        previous = e.time;
        switch (e.kind) {
        case sim::ScenarioEventKind::hold:
        case sim::ScenarioEventKind::release:
            FUZZ_CHECK(e.buttons != 0 && (e.buttons & ~sim::ScenarioAllButtons) == 0,
                       "a button event holds buttons a scenario can name, never the disc");
            break;
        case sim::ScenarioEventKind::shot:
            FUZZ_CHECK(!e.text.empty() && e.text[0] != '/' && names_stay_inside(e.text),
                       "a shot stays inside the shots directory");
            for (const sim::ScenarioEvent& other : s.timeline)
                FUZZ_CHECK(&other == &e || other.kind != sim::ScenarioEventKind::shot ||
                               other.text != e.text,
                           "each shot file is written once");
            break;
        case sim::ScenarioEventKind::fail:
            FUZZ_CHECK(is_operation(e.fail.operation), "a failure names an operation");
            break;
        case sim::ScenarioEventKind::heal:
            FUZZ_CHECK(is_operation(e.text), "a heal names an operation");
            break;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lines = line_count(text);

    // Marks in the record that a refused file must leave as they are.
    sim::Scenario out;
    out.end = 7;
    out.game = 12345;
    std::string error;
    if (!sim::parse_scenario(text, std::string(NAME), out, error)) {
        check_refusal(error, lines);
        FUZZ_CHECK(out.end == 7 && out.game == 12345 && out.timeline.empty(),
                   "a refused file leaves the record as it was");
        return 0;
    }
    FUZZ_CHECK(error.empty(), "an accepted file has no message");
    check_record(out, lines);

    // Written out, as a recording is, the record is a scenario again, which writes the same.
    const std::string written = sim::write_scenario(out);
    sim::Scenario again;
    FUZZ_CHECK(sim::parse_scenario(written, "written.scn", again, error), "a written record parses");
    FUZZ_CHECK(sim::write_scenario(again) == written, "a written record writes the same again");
    FUZZ_CHECK(again.timeline.size() == out.timeline.size() && again.ini == out.ini && again.path == out.path &&
                   again.config == out.config && again.end == out.end,
               "a written record parses to the same record");
    return 0;
}
