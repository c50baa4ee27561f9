// A scenario: how the simulated handheld is set up at boot and what happens to it afterwards,
// as read from a scenario file (the language is described in docs/scenario.md).
//
// The parser checks everything it can without touching the host, so a scenario that parses is
// one the simulator can run as written; a bad one is refused before anything boots. The record
// is plain data: the devices, the firmware extension and the runner read the fields they need.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/buttons.h"

namespace sim {

// Virtual time in microseconds from the start of the boot.
using ScenarioTime = std::uint64_t;

// The largest time a scenario names: 4294967295 s, as far as the system controller's clock of
// 32-bit seconds counts (some 136 years). Every time the simulator adds to one (a delay, a
// press's duration, a wake alarm at most 2^32 s ahead) stays far inside 64 bits.
inline constexpr ScenarioTime ScenarioTimeMax = 4294967295ull * 1000000;

// The most threads the game and the timeline's `spawn` events start together: far more than
// the 256 that the module's thread lists hold, and few enough for the simulator to serve, each
// thread a host stack of its own.
inline constexpr std::uint32_t ScenarioThreadsMax = 1024;

// Size of the firmware extension's configuration record.
inline constexpr std::size_t ScenarioConfigSize = 344;

// What a failing operation returns when the scenario gives no value.
inline constexpr std::uint32_t ScenarioDefaultFailValue = 0x80020001;

// Size of the image a `file ... label` makes without `size`, and the least `size` such a file
// accepts: 21 sectors of 2048 bytes (the system area, the primary volume descriptor, the set
// terminator, the two path tables and the root directory).
inline constexpr std::uint64_t ScenarioImageMinSize = 43008;

// `file PATH [label LABEL] [size BYTES]`: a file on the memory stick.
struct ScenarioFile {
    // The stick path as written, "ms0:/..." with no trailing '/'.
    std::string path;
    // With a label the file is an ISO 9660 image with this volume identifier (1 to 32
    // printable ASCII characters, no blanks); without one its content is zero bytes.
    std::optional<std::string> label;
    // Total size in bytes. Absent: the image's own size with a label, 0 without. With a label
    // it is at least ScenarioImageMinSize, and the image is padded with zero bytes to it.
    std::optional<std::uint64_t> size;
    // Line of the directive, for messages about it later on.
    int line = 0;
};

// `dir PATH` and `link PATH`: a directory, or an entry that lists as a link and cannot be
// opened.
struct ScenarioEntry {
    // The stick path as written, "ms0:/..." with no trailing '/'.
    std::string path;
    int line = 0;
};

// `fail OPERATION [VALUE] [call N]`, in the set-up or as a timeline event.
struct ScenarioFail {
    // One of the platform operations' names (platform/operations.h), exactly as listed there.
    std::string operation;
    // What the failing call returns, as the operation's 32-bit result (a negative decimal is
    // stored in two's complement). An operation that returns a pointer returns it as the
    // address, null (0) when the line names no value; one that returns nothing just does
    // nothing and takes no value.
    std::uint32_t value = ScenarioDefaultFailValue;
    // 0: every call fails from then on. N >= 1: only the N-th call from boot fails.
    std::uint32_t call = 0;
    int line = 0;
};

enum class ScenarioEventKind {
    hold,    // buttons join the held set
    release, // buttons leave the held set
    shot,    // the display's picture is written to `text`
    stop,    // module_stop is called
    disc,    // the disc is inserted (`disc` true) or taken out
    power,   // the handheld wakes, if it sleeps waiting for this
    spawn,   // a thread of a module started later, named `text`, starts
    fail,    // `fail` starts failing its operation
    heal,    // every failure of operation `text` ends
    expect,  // `expect` is checked
};

// The states a thread can be expected in. `running` is the thread the handheld's one CPU is on
// at that moment, the timeline's own thread aside (the one it took the CPU from, or the first
// to get it back); `ready` the others that could run. A suspended thread is `suspended`
// whatever it is waiting for.
enum class ScenarioThreadState { running, ready, waiting, suspended, dormant, ended };

struct ScenarioThreadStateName {
    std::string_view name;
    ScenarioThreadState state;
};
inline constexpr ScenarioThreadStateName ScenarioThreadStateNames[] = {
    {"running", ScenarioThreadState::running},     {"ready", ScenarioThreadState::ready},
    {"waiting", ScenarioThreadState::waiting},     {"suspended", ScenarioThreadState::suspended},
    {"dormant", ScenarioThreadState::dormant},     {"ended", ScenarioThreadState::ended},
};

// The simulator's own trace events (docs/trace.md, docs/devices.md), which `expect seen`
// names beside the platform operations.
inline constexpr std::string_view ScenarioTraceEvents[] = {
    "thread", "state", "load", "started", "refused", "stop", "fault", "end",
    "buttons", "sleep",  "wake", "shot",    "served",  "frame",
};

enum class ScenarioExpectKind {
    disc,   // the image the extension serves is `text` ("" for none)
    menu,   // the menu is open (`open`) or closed
    thread, // every thread named `text` is in `state`
    game,   // every thread of the game is in `state`
    alarm,  // the wake alarm is `value`
    drive,  // the UMD drive's status is `value`
    shot,   // the display shows the PNG file `text`, at most `value` pixels differing
    seen,   // since the previous expectation the trace has a line that `match` describes
    unseen, // ... has none
};

// `expect ...`: what must be true at a time of the timeline, or at the end.
struct ScenarioExpect {
    ScenarioExpectKind kind = ScenarioExpectKind::menu;
    std::string text;
    bool open = false;
    ScenarioThreadState state = ScenarioThreadState::running;
    std::uint32_t value = 0;
    // seen, unseen: `text` is an operation (`call` true) or an event; `args` must equal the
    // line's first arguments in order, "*" standing for any; `members` NAME=VALUE pairs must
    // equal the line's members of those names. A value is matched as the line holds it: a
    // number by its value (decimal, 0x hex or negative), a string by its bytes, `null`, or
    // the compact JSON text of an array or object.
    bool call = false;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> members;
    // The expectation's words after `expect`, one blank apart, for messages.
    std::string words;
    int line = 0;
};

// One timeline event. Only the fields of its kind are meaningful; the others keep their
// defaults.
struct ScenarioEvent {
    // When it happens: at the first scheduling point at or after this time.
    ScenarioTime time = 0;
    ScenarioEventKind kind = ScenarioEventKind::stop;
    // hold, release: the buttons, as platform button masks (platform/buttons.h). A `release`
    // with no names carries ScenarioAllButtons.
    std::uint32_t buttons = 0;
    // shot: the picture's file name, relative to the shots directory.
    // spawn: the thread's name. heal: the operation's name.
    std::string text;
    // disc: true for `disc yes`.
    bool disc = false;
    // fail: what fails from then on.
    ScenarioFail fail;
    // expect: what is checked.
    ScenarioExpect expect;
    // Line of the directive (for a press, both its hold and its release carry its line).
    int line = 0;
};

// The buttons of the timeline, each named by its short name or by the platform's own, in any
// case (`press L R NOTE`, `hold PSP_CTRL_START`).
struct ScenarioButtonName {
    std::string_view name;
    std::string_view platform_name;
    std::uint32_t mask;
};
inline constexpr ScenarioButtonName ScenarioButtonNames[] = {
    {"SELECT", "PSP_CTRL_SELECT", PSP_CTRL_SELECT},
    {"START", "PSP_CTRL_START", PSP_CTRL_START},
    {"UP", "PSP_CTRL_UP", PSP_CTRL_UP},
    {"RIGHT", "PSP_CTRL_RIGHT", PSP_CTRL_RIGHT},
    {"DOWN", "PSP_CTRL_DOWN", PSP_CTRL_DOWN},
    {"LEFT", "PSP_CTRL_LEFT", PSP_CTRL_LEFT},
    {"L", "PSP_CTRL_LTRIGGER", PSP_CTRL_LTRIGGER},
    {"R", "PSP_CTRL_RTRIGGER", PSP_CTRL_RTRIGGER},
    {"TRIANGLE", "PSP_CTRL_TRIANGLE", PSP_CTRL_TRIANGLE},
    {"CIRCLE", "PSP_CTRL_CIRCLE", PSP_CTRL_CIRCLE},
    {"CROSS", "PSP_CTRL_CROSS", PSP_CTRL_CROSS},
    {"SQUARE", "PSP_CTRL_SQUARE", PSP_CTRL_SQUARE},
    {"HOME", "PSP_CTRL_HOME", PSP_CTRL_HOME},
    {"HOLD", "PSP_CTRL_HOLD", PSP_CTRL_HOLD},
    {"NOTE", "PSP_CTRL_NOTE", PSP_CTRL_NOTE},
    {"SCREEN", "PSP_CTRL_SCREEN", PSP_CTRL_SCREEN},
    {"VOLUP", "PSP_CTRL_VOLUP", PSP_CTRL_VOLUP},
    {"VOLDOWN", "PSP_CTRL_VOLDOWN", PSP_CTRL_VOLDOWN},
    {"WLAN_UP", "PSP_CTRL_WLAN_UP", PSP_CTRL_WLAN_UP},
};

// Every button a scenario can name: everything the button word reports except PSP_CTRL_DISC,
// which only the disc's presence changes.
inline constexpr std::uint32_t ScenarioAllButtons =
    PSP_CTRL_SELECT | PSP_CTRL_START | PSP_CTRL_UP | PSP_CTRL_RIGHT | PSP_CTRL_DOWN |
    PSP_CTRL_LEFT | PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_TRIANGLE | PSP_CTRL_CIRCLE |
    PSP_CTRL_CROSS | PSP_CTRL_SQUARE | PSP_CTRL_HOME | PSP_CTRL_HOLD | PSP_CTRL_NOTE |
    PSP_CTRL_SCREEN | PSP_CTRL_VOLUP | PSP_CTRL_VOLDOWN | PSP_CTRL_WLAN_UP;
static_assert(ScenarioAllButtons == 0xF7F3F9);

struct Scenario {
    // Files, directories and links on the memory stick, each in file order. Their parent
    // directories exist without being named.
    std::vector<ScenarioFile> files;
    std::vector<ScenarioEntry> dirs;
    std::vector<ScenarioEntry> links;

    // The module's file path, passed as its start argument; nullopt for `module none`, which
    // passes no start argument. The file itself need not exist.
    std::optional<std::string> module = "ms0:/seplugins/quillomaret.prx";
    // Line of the `module` directive; 0 when the scenario has none. Then a plug-in list on the
    // stick (seplugins/game.txt), where there is one, says what boots in place of `module`.
    int module_line = 0;
    // `module PATH prx FILE`: the host file of the module's kernel module image, run on the
    // emulated CPU in place of the shared object (load_scenario makes a relative FILE relative
    // to the scenario's folder).
    std::optional<std::string> prx;

    // Content of "quillomaret.ini" in the module's directory, escapes already replaced;
    // nullopt: no such file exists.
    std::optional<std::string> ini;
    // Line of the `ini` directive; 0 when the scenario has none.
    int ini_line = 0;

    // The firmware extension's configuration record: zero except for `config` fields.
    std::array<std::uint8_t, ScenarioConfigSize> config{};

    // The image the extension serves at boot; nullopt: none is mounted.
    std::optional<std::string> mount;
    // The path the extension reports at boot when it must differ from `mount` (any text
    // without NUL, the empty text included); nullopt: it reports `mount`, or the empty text
    // when nothing is mounted.
    std::optional<std::string> path;

    // The display's pixel format, 0 to 3.
    std::uint32_t format = 3;
    // false for `display none`: the display has no frame buffer.
    bool display = true;

    // The system controller's clock at boot, in seconds, and its wake alarm.
    std::uint32_t clock = 1000;
    std::uint32_t alarm = 0;

    // Number of the game's threads.
    std::uint32_t game = 3;

    // Whether a disc is present at boot.
    bool disc = true;

    // Failures in force from boot, in file order.
    std::vector<ScenarioFail> fails;

    // The events after the boot, sorted by time; events of equal time keep their file order,
    // and the release of a `press` comes where its line does.
    std::vector<ScenarioEvent> timeline;

    // When the run ends. No event lies after it.
    ScenarioTime end = 0;

    // `expect` lines without a time: checked once the run has ended, in file order.
    std::vector<ScenarioExpect> expects;
};

// A time as the scenario language writes it, in the largest unit that states it exactly
// ("1500ms", "3s", "250us").
std::string scenario_time_text(ScenarioTime t);

// The text of `ini` and `path` as the parser reads it back: printable ASCII as it is, the
// escapes for the rest, and a blank at either end as \x20 or \t, which the line would lose.
std::string scenario_text_escaped(const std::string& text);

// Parses a scenario's text. `name` is what messages call it (the file's name). On success
// fills `out` and returns true; otherwise leaves `out` as it was, sets `error` to
// "NAME:LINE: what is wrong" and returns false.
bool parse_scenario(const std::string& text, const std::string& name, Scenario& out,
                    std::string& error);

// A scenario's text: every field of the record as the directives that make it, the set-up
// first (the stick's entries in the order of their lines), then the timeline in its order and
// the end, so that parsing the text gives the record back (its line numbers apart, but for
// whether there is a `module` line). Each `press` is written as the hold and the release it
// became.
std::string write_scenario(const Scenario& scenario);

// The most bytes a scenario file may hold: a recording of a whole day of play at ten keys a
// second, each a line when it goes down and another when it comes up, is some 45 MB.
inline constexpr std::uint64_t kMaxScenarioBytes = 64u << 20;

// Reads the scenario file at `file` and parses it under that name. A file that cannot be read
// gives "FILE: cannot read: REASON", a larger one than kMaxScenarioBytes "FILE: more than N
// bytes, the most a scenario may hold", and nothing past that is read. The host files it names
// (`prx FILE`, the pictures of `expect shot`) are found from its folder, and one that cannot be
// read is told at its line: "FILE:LINE: PICTURE: cannot read: REASON"; with `module_given` (the
// command line names the module, which takes the place of `prx FILE`) the image is not looked
// for. On failure `out` is left as it was.
bool load_scenario(const std::string& file, Scenario& out, std::string& error, bool module_given = false);

} // namespace sim
