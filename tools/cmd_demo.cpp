// quillomaret-sim demo: the built-in scenario (demo/demo.scn) on the simulated handheld. A game
// runs from the first of three images; the hotkey opens the menu over the frozen game, RIGHT
// selects the next image, CIRCLE swaps the disc, and the game comes back showing the new one.
// Writes the pictures and the trace into one directory and tells what happened.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/devices/extension.h"
#include "sim/trace/json_read.h"
#include "sim/kernel/loader.h"
#include "sim/scenario/scenario.h"
#include "tools/absent_part.h"
#include "tools/cli.h"
#include "tools/commands.h"

extern const char kDemoScenario[];

namespace {

std::string seconds(std::int64_t t) {
    char b[32];
    std::snprintf(b, sizeof b, "%" PRId64 ".%03" PRId64 " s", t / 1000000, t % 1000000 / 1000);
    return b;
}

std::string arg_text(const sim::JsonLine& line, std::size_t i) {
    const auto args = line.find("args");
    if (args == line.end() || !args->is_array() || args->size() <= i) return "";
    const sim::JsonLine& a = (*args)[i];
    if (a.is_string()) return sim::json_bytes(a);
    if (a.is_number_integer()) return std::to_string(a.get<std::int64_t>());
    return "";
}

// The story of the run, told from its trace: the steps a viewer of the pictures would name.
// A call that blocks is traced when it returns, so the steps are put in order of time.
std::vector<std::string> story(const std::vector<std::string>& lines, const std::string& out,
                               const std::string& listed) {
    std::vector<std::pair<std::int64_t, std::string>> said;
    auto say = [&](std::int64_t t, const std::string& what) { said.emplace_back(t, what); };
    bool menu_open = false, frozen = false, pause = false;
    for (const std::string& text : lines) {
        const sim::JsonLine line = sim::JsonLine::parse(text);
        const std::int64_t at = line.value("t", std::int64_t{0});
        if (line.contains("event")) {
            const std::string kind = line.at("event").get<std::string>();
            if (kind == "shot") say(at, "picture " + out + "/" + sim::json_bytes(line.at("file")));
            if (kind == "sleep") say(at, "the handheld sleeps");
            if (kind == "wake") say(at, "the wake alarm wakes it up");
            continue;
        }
        if (!line.contains("call")) continue;
        const std::string op = line.at("call").get<std::string>();
        if (op == "extension_get_image_path") {
            const auto ret = line.find("ret");
            say(at, "the hotkey opens the menu; the extension serves " +
                        (ret != line.end() && ret->is_string() ? sim::json_bytes(*ret) : std::string("nothing")));
            menu_open = true;
            frozen = false;
        } else if (op == "sceIoDopen" && menu_open) {
            say(at, "the menu lists " + arg_text(line, 0) + ": " + listed);
        } else if (op == "sceKernelSuspendThread" && menu_open && !frozen) {
            say(at, "the game's threads are frozen; the menu is drawn over the picture");
            frozen = true;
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
            pause = true;
        } else if (op == "sceSysconWriteAlarm" && pause) {
            say(at, "three seconds later the wake alarm is put back to " + arg_text(line, 0));
            pause = false;
            menu_open = false;
        } else if (op == "sceSysconWriteAlarm") {
            say(at, "the wake alarm is set two seconds ahead, to " + arg_text(line, 0));
        } else if (op == "scePowerRequestSuspend") {
            say(at, "sleep is requested");
        }
    }
    std::stable_sort(said.begin(), said.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> text;
    for (const auto& [t, what] : said) text.push_back("  " + seconds(t) + "  " + what);
    return text;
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

} // namespace

int cmd_demo(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim demo",
        "Runs the built-in demo (demo/demo.scn) on the simulated handheld, needing no input: a memory stick "
        "with ms0:/ISO/ holding three disc images, a text file and a directory, the first image served and a "
        "game running. The hotkey L + R + NOTE opens the menu over the frozen game, RIGHT selects the next "
        "image, CIRCLE swaps the disc and the game comes back showing the new one. Writes a PNG picture of "
        "each step and the trace (trace.jsonl) into DIR and tells what happened.");
    std::string out = "demo-out";
    int mode = 0;
    std::string prx;
    cli::path(command.app(), "--out", out, "where the pictures and the trace go (default demo-out; made if missing)",
              "DIR");
    cli::number(command.app(), "--mode", mode, 0, 4,
                "the firmware extension's UMD mode, 0 to 4 (default 0): how the disc is swapped (0 Normal UMD, 1 OE, "
                "2 M33, 3 Sony NP9660 with sleep and wake-up, 4 Inferno)");
    cli::path(command.app(), "--prx", prx,
              "run the module's kernel module image FILE (make prx) on the emulated CPU instead of the shared object");
    command.failure("the demo could not run, the module's code stopped it, or a picture or the trace could not be "
                    "written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (!prx.empty() && sim::Module::image_support_missing())
        return absent_part("demo", "emulated CPU for --prx", sim::Module::image_support_missing(),
                           "QM_EMULATED_CPU");

    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(kDemoScenario, "demo/demo.scn", scenario, error)) return command.failed(error);
    sim::set_extension_mode(scenario.config.data(), mode);

    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec)) return command.failed(out + ": cannot make the directory");
    const std::string trace_file = out + "/trace.jsonl";
    std::FILE* trace = std::fopen(trace_file.c_str(), "w");
    if (!trace) return command.failed(trace_file + ": " + std::strerror(errno));

    sim::RunOptions options;
    options.name = "demo/demo.scn";
    options.shots = out;
    options.trace_stream = trace;
    options.image_file = prx;
    int status = cli::kDone;
    {
        sim::ScenarioRun run(scenario, options);
        if (run.boot(error) != sim::ScenarioRun::Status::ok) {
            std::fclose(trace);
            return command.failed(error);
        }
        run.run();
        sim::Devices& d = run.devices();
        if (const std::string& why = run.handheld().module().fault(); !why.empty())
            status = command.failed("the boot stopped: " + why);
        std::printf("The demo on the simulated handheld, UMD mode %d (%s):\n", mode, sim::extension_driver_name(mode));
        for (const std::string& s :
             story(run.handheld().trace().lines(), out, listed_names(run.handheld().module())))
            std::printf("%s\n", s.c_str());
        const auto& mounted = d.extension.mounted();
        std::printf("At the end the extension serves %s and the game shows %s.\n",
                    mounted ? mounted->c_str() : "nothing", d.game.disc_text().c_str());
        for (const std::string& p : d.problems) status = command.failed(p);
    }
    if (std::fclose(trace) != 0) status = command.failed(trace_file + ": " + std::strerror(errno));
    std::printf("Pictures and the trace are in %s/ (trace.jsonl: docs/trace.md).\n", out.c_str());
    return status;
}
