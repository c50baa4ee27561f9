// A scenario on PPSSPP: what quillomaret-sim ppsspp makes of it. The memory stick laid out as
// the scenario says, with the game, the firmware extension's stand-in and the plug-in where
// PPSSPP and the stand-in find them; the timeline turned into frames of the handheld, which the
// driver (driver.js) plays in PPSSPP's web build; and the expectations checked against what
// PPSSPP lets the harness see: the pictures, the stand-in's log of the calls it served and the
// disc it serves. The rest is told as skipped, never as passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/buttons.h"
#include "sim/scenario/scenario.h"

namespace ppsspp {

// A frame of the handheld: one vertical blank, as the simulator's clock has it.
inline constexpr std::uint64_t kFramePeriod = 16683;

// The buttons PPSSPP's port has: RetroArch's twelve joypad buttons. NOTE, HOME, HOLD, SCREEN,
// the volume keys and WLAN_UP cannot be pressed there.
inline constexpr std::uint32_t kPortButtons =
    PSP_CTRL_SELECT | PSP_CTRL_START | PSP_CTRL_UP | PSP_CTRL_RIGHT | PSP_CTRL_DOWN | PSP_CTRL_LEFT |
    PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_TRIANGLE | PSP_CTRL_CIRCLE | PSP_CTRL_CROSS |
    PSP_CTRL_SQUARE;

// Where the stand-in keeps its files on the stick (docs/stand-ins.md).
inline constexpr const char* kStandInSettings = "extension/settings.txt";
inline constexpr const char* kStandInLog = "extension/calls.log";
inline constexpr const char* kStandInDisc = "extension/disc.txt";
inline constexpr const char* kGameSettings = "game/settings.txt";
// The most `fail` lines the stand-in's settings hold (target/extension/extension.cpp).
inline constexpr std::size_t kStandInFails = 16;

// The files a run takes from the build and the host.
struct Files {
    std::string node;      // Node.js
    std::string driver;    // tools/ppsspp/driver.js
    std::string chromium;  // the browser
    std::string core;      // the folder of ppsspp_libretro.js and .wasm
    std::string system;    // RetroArch's system folder, holding PPSSPP/
    std::string page;      // tools/ppsspp/page
    std::string plugin;    // the plug-in's module image, unless the scenario names one
    std::string extension; // the stand-in's module image
    std::string game;      // the game's module image
};

// What of the scenario PPSSPP cannot play, as "NAME:LINE: why" (the first such line), or "".
std::string refused(const sim::Scenario& scenario, const std::string& name);

// One expectation and what came of it on PPSSPP.
struct Check {
    const sim::ScenarioExpect* expect = nullptr;
    bool at_end = false;
    sim::ScenarioTime time = 0;
    int mark = 0;         // the mark whose frame it is checked at
    std::string shot;     // the driver's shot of that frame, for `expect shot`
    enum class Status { ok, failed, skipped } status = Status::skipped;
    std::string found;    // failed: what was found; skipped: why
};

struct Run {
    nlohmann::json plan;          // for driver.js
    std::vector<Check> checks;    // in the order `run` tells them
    std::vector<std::string> shots; // the scenario's own shots, relative to the shots folder
    bool stand_in = false;        // the stand-in starts the plug-in (module not none)
    bool stand_in_ready = false;  // its log told `ready` by the end (evaluate)
};

// Lays out the stick in `work`/stick and fills `run`. `work` is an empty folder of the run's
// own. False with "NAME:LINE: why" or "NAME: why" in `error`.
bool prepare(const sim::Scenario& scenario, const std::string& name, const Files& files,
             const std::string& work, Run& run, std::string& error);

// Checks the expectations against what the driver wrote into `work`/out. False with the reason
// in `error` when the driver's results cannot be read.
bool evaluate(const std::string& work, Run& run, std::string& error);

// Whether `name` is one of the extension's operations (SystemCtrlForKernel), whose calls the
// stand-in's log tells.
bool extension_operation(const std::string& name);

// Exported for the tests: one line of the stand-in's log, split into its fields, and whether
// it matches `seen NAME ARGS... [ret=VALUE]`. A member other than ret cannot be matched.
struct LogLine {
    std::string what;
    std::vector<std::string> fields; // as written, the result (starting with '=') apart
    std::string result;              // the result without its '=', or "" when the line has none
};
bool parse_log_line(const std::string& line, LogLine& out);
bool log_field_matches(const std::string& field, const std::string& expected);

} // namespace ppsspp
