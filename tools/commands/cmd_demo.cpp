// quillomaret-sim demo: the built-in scenario (demo/demo.scn) on the simulated handheld. A game
// runs from the first of three images; the hotkey opens the menu over the frozen game, RIGHT
// selects the next image, CIRCLE swaps the disc, and the game comes back showing the new one.
// Writes the pictures and the trace into one directory and tells what happened.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/devices/extension.h"
#include "sim/kernel/loader.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/json_read.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/installed.h"
#include "tools/runs/outputs.h"
#include "tools/runs/progress.h"
#include "tools/runs/scenario_file.h"
#include "tools/timeline/timeline.h"

extern const char kDemoScenario[];

namespace {

std::string arg_text(const sim::JsonLine& line, std::size_t i) {
    const auto args = line.find("args");
    if (args == line.end() || !args->is_array() || args->size() <= i) return "";
    const sim::JsonLine& a = (*args)[i];
    if (a.is_string()) return sim::json_bytes(a);
    if (a.is_number_integer()) return std::to_string(a.get<std::int64_t>());
    return "";
}

// The names the menu listed at its last opening, from the module's own state.
std::string listed_names(const sim::Module& module) {
    const auto* list = static_cast<const char(*)[256]>(module.symbol("ImageList"));
    const auto* count = static_cast<const std::int32_t*>(module.symbol("image_count"));
    if (!list || !count) return "?";
    std::string names;
    for (std::int32_t i = 0; i < *count && i < 64; ++i) names += (i ? ", " : "") + std::string(list[i]);
    return names.empty() ? "nothing" : names;
}

// The story of the run, told from its trace as it is written: the steps a viewer of the
// pictures would name, each printed once no step of an earlier time can come any more.
//
// A call that blocks is written when its thread runs again, with the time it was made, so
// steps do not come in order of time. A thread's lines come in its own order, though: what a
// thread writes from now on is no earlier than what it wrote last. So a step is told once it
// lies no later than now, nor than the last line of any thread that may still write one of
// an earlier time: one that has made calls and is in a call, or ready to go on.
class Story {
public:
    Story(sim::Handheld& handheld, std::string out) : handheld_(handheld), out_(std::move(out)) {}

    void read(const std::string& text) {
        const sim::JsonLine line = sim::JsonLine::parse(text);
        const std::int64_t at = line.value("t", std::int64_t{0});
        if (line.contains("event")) {
            const std::string kind = line.at("event").get<std::string>();
            if (kind == "shot") say(at, "picture " + out_ + "/" + sim::json_bytes(line.at("file")));
            if (kind == "sleep") say(at, "the handheld sleeps");
            if (kind == "wake") say(at, "the wake alarm wakes it up");
            return;
        }
        if (!line.contains("call")) return;
        if (line.contains("tid")) last_[line.at("tid").get<std::int64_t>()] = at;
        const std::string op = line.at("call").get<std::string>();
        if (op == "extension_get_image_path") {
            const auto ret = line.find("ret");
            say(at, "the hotkey opens the menu; the extension serves " +
                        (ret != line.end() && ret->is_string() ? sim::json_bytes(*ret) : std::string("nothing")));
            menu_open_ = true;
            frozen_ = false;
        } else if (op == "sceIoDopen" && menu_open_) {
            // The names are the module's once it has read the whole directory.
            say(at, "the menu lists " + arg_text(line, 0) + ": ");
            said_.back().awaits_listing = true;
        } else if (op == "sceIoDclose") {
            finish_listing();
        } else if (op == "sceKernelSuspendThread" && menu_open_ && !frozen_) {
            say(at, "the game's threads are frozen; the menu is drawn over the picture");
            frozen_ = true;
        } else if (op == "sctrlSEUmountUmd") {
            say(at, "CIRCLE: the game runs on while the disc is swapped");
        } else if (op == "sctrlSEMountUmdFromFile") {
            say(at, "the extension mounts " + arg_text(line, 0));
        } else if (op == "extension_set_image_path") {
            say(at, "the extension records " + arg_text(line, 0));
        } else if (op == "sceIoDevctl") {
            say(at, "the UMD request to " + arg_text(line, 0) + " makes the driver take it up");
        } else if (op == "sceKernelDelayThread" && arg_text(line, 0) == "3000000") {
            say(at, "the menu closes; the game runs again");
            pause_ = true;
        } else if (op == "sceSysconWriteAlarm" && pause_) {
            say(at, "three seconds later the wake alarm is put back to " + arg_text(line, 0));
            pause_ = false;
            menu_open_ = false;
        } else if (op == "sceSysconWriteAlarm") {
            say(at, "the wake alarm is set two seconds ahead, to " + arg_text(line, 0));
        } else if (op == "scePowerRequestSuspend") {
            say(at, "sleep is requested");
        }
    }

    // Prints the steps no later step can come before; with `all`, every step left.
    void tell(bool all) {
        if (all) finish_listing();
        std::int64_t horizon = static_cast<std::int64_t>(handheld_.kernel().now());
        for (const auto& t : handheld_.kernel().threads()) {
            // A thread that has ended, or waits outside a platform call (the loader's after
            // module_start), writes no more lines of the past.
            const bool waits_outside_a_call = t->state == sim::Thread::State::Waiting && t->call_args.is_null();
            if (t->state == sim::Thread::State::Ended || waits_outside_a_call) continue;
            if (auto it = last_.find(t->id); it != last_.end()) horizon = std::min(horizon, it->second);
        }
        std::stable_sort(said_.begin(), said_.end(), [](const Step& a, const Step& b) { return a.t < b.t; });
        std::size_t n = 0;
        for (; n < said_.size() && (all || said_[n].t <= horizon) && !said_[n].awaits_listing; ++n)
            std::printf("  %s  %s\n", progress::seconds(static_cast<sim::Time>(said_[n].t), 3).c_str(),
                        said_[n].text.c_str());
        said_.erase(said_.begin(), said_.begin() + static_cast<std::ptrdiff_t>(n));
        std::fflush(stdout);
    }

private:
    struct Step {
        std::int64_t t;
        std::string text;
        bool awaits_listing = false; // the menu's listing, whose names come at its end
    };

    void say(std::int64_t t, const std::string& what) { said_.push_back({t, what}); }
    void finish_listing() {
        for (Step& s : said_)
            if (s.awaits_listing) {
                s.text += listed_names(handheld_.module());
                s.awaits_listing = false;
            }
    }

    sim::Handheld& handheld_;
    std::string out_;
    std::vector<Step> said_;                    // not yet told
    std::map<std::int64_t, std::int64_t> last_; // the time of each thread's last call
    bool menu_open_ = false, frozen_ = false, pause_ = false;
};

} // namespace

int cmd_demo(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim demo",
        "Runs the built-in demo (" + demo_file("demo.scn") + ") on the simulated handheld, needing no input: a memory stick "
        "with ms0:/ISO/ holding three disc images, a text file and a directory, the first image served and a "
        "game running. The hotkey L + R + NOTE opens the menu over the frozen game, RIGHT selects the next "
        "image, CIRCLE swaps the disc and the game comes back showing the new one. Writes a PNG picture of "
        "each step and the trace (trace.jsonl) into DIR and tells each step as it happens.");
    std::string out = "demo-out";
    int mode = 0;
    ModuleOptions module;
    std::optional<std::string> timeline_file;
    cli::path(command.app(), "--out", out, "where the pictures and the trace go (default demo-out; made if missing)",
              "DIR");
    cli::number(command.app(), "--mode", mode, 0, 4,
                "the firmware extension's UMD mode, 0 to 4 (default 0): how the disc is swapped (0 Normal UMD, 1 OE, "
                "2 M33, 3 Sony NP9660 with sleep and wake-up, 4 Inferno)");
    module.add(command);
    cli::path(command.app(), "--timeline", timeline_file,
              "also write the run's timeline in the Trace Event Format (" + doc_page("trace.md") + "), for Perfetto's UI or "
              "the Performance panel of Chromium's DevTools, to FILE")
        ->check(outputs::named_for(outputs::Writes::other, "the Trace Event Format"));
    command.failure("the demo could not run, the module's code stopped it, or a picture or the trace could not be "
                    "written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (std::optional<int> status = module.absent("demo")) return *status;

    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(kDemoScenario, "demo/demo.scn", scenario, error)) return command.failed(error);
    sim::set_extension_mode(scenario.config.data(), mode);

    const std::string trace_file = out + "/trace.jsonl";
    if (std::optional<int> status =
            outputs::overlap(command, {{"--module", module.module_file}, {"--prx", module.prx_file}},
                             {{"the trace " + trace_file, trace_file}, {"--timeline", timeline_file}}))
        return *status;
    // The folder is this run's alone while it writes into it; its trace and the timeline take
    // their names only once the run has run, so a demo that cannot start keeps the last one's.
    sim::OutputFolder folder;
    if (!outputs::hold_folder(command, folder, out)) return cli::kFailed;
    sim::OutputFile trace, timeline_out;
    if (!outputs::open(command, trace, trace_file) || !outputs::open(command, timeline_out, timeline_file))
        return cli::kFailed;

    sim::RunOptions options;
    options.name = "demo/demo.scn";
    options.shots = out;
    options.trace_stream = trace.stream();
    module.apply(options);
    options.keep_trace = false;
    int status = cli::kDone;
    {
        sim::ScenarioRun run(scenario, options);
        progress::NewLines lines(run.handheld().trace());
        std::optional<timeline::Recorder> timeline;
        if (timeline_file) timeline.emplace(run.handheld().trace(), "demo/demo.scn (its trace)");
        if (run.boot(error) != sim::ScenarioRun::Status::ok) return command.failed(error);
        std::printf("The demo on the simulated handheld, UMD mode %d (%s):\n", mode, sim::extension_driver_name(mode));
        std::fflush(stdout);
        Story story(run.handheld(), out);
        progress::run_in_slices(run, scenario.end, [&] {
            lines.each([&](const std::string& line) { story.read(line); });
            story.tell(false);
        });
        story.tell(true);
        sim::Devices& d = run.devices();
        if (const std::string why = run.handheld().stopped(); !why.empty())
            status = command.failed("the boot stopped: " + why);
        const auto& mounted = d.extension.mounted();
        std::printf("At the end the extension serves %s and the game shows %s.\n",
                    mounted ? mounted->c_str() : "nothing", d.game.disc_text().c_str());
        for (const std::string& p : d.problems) status = command.failed(p);
        if (!outputs::commit(command, trace)) status = cli::kFailed;
        if (timeline && !timeline->write(timeline_out, error)) status = command.failed(error);
    }
    std::printf("Pictures and the trace are in %s/ (trace.jsonl: %s).\n", out.c_str(), doc_page("trace.md").c_str());
    return status;
}
