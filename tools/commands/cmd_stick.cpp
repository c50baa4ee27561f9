// quillomaret-sim stick: a memory stick of the user's, given as the folder it is mounted at,
// checked as the handheld will read it (tools/stick/stick_check.h), one verdict a line, and, on
// request, the menu it gives on the simulated handheld: the stick booted as it is, its own
// game.txt starting the plug-in, the menu opened over the served image and pictured.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/buttons.h"
#include "sim/devices/devices.h"
#include "sim/devices/picture.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/outputs.h"
#include "tools/runs/scenario_file.h"
#include "tools/stick/stick_check.h"

namespace {

// The preview's timeline: the hotkey held at 1 s for 300 ms, the menu pictured at 2 s, then
// for each further name RIGHT pressed 200 ms after a picture and the next picture 300 ms later.
constexpr sim::ScenarioTime kHotkeyAt = 1000000, kHotkeyFor = 300000, kPictureAt = 2000000;
constexpr sim::ScenarioTime kStep = 500000, kRightAfter = 200000;

// The scenario that boots the stick as it is and walks the menu: `steps` pictures in all.
std::string preview_scenario(const stick::StickReport& report, std::size_t steps) {
    std::string buttons;
    for (const sim::ScenarioButtonName& b : sim::ScenarioButtonNames)
        if (b.mask != PSP_CTRL_DISC && (report.hotkey & b.mask) == b.mask) buttons += " " + std::string(b.platform_name);
    const bool disc = (report.hotkey & PSP_CTRL_DISC) != 0;
    auto at = [](sim::ScenarioTime t) { return "at " + sim::scenario_time_text(t) + " "; };
    std::string s = "mount " + *report.served + "\n";
    // The watcher sees the disc's bit inverted: a hotkey that names it is held while the disc is out.
    if (disc) s += at(kHotkeyAt) + "disc no\n";
    if (!buttons.empty()) s += at(kHotkeyAt) + "press" + buttons + " for " + sim::scenario_time_text(kHotkeyFor) + "\n";
    if (disc) s += at(kHotkeyAt + kHotkeyFor) + "disc yes\n";
    sim::ScenarioTime t = kPictureAt;
    for (std::size_t n = 0; n < steps; ++n, t += kStep) {
        if (n > 0) s += at(t - kStep + kRightAfter) + "press RIGHT\n";
        s += at(t) + "shot " + std::to_string(n) + ".png\n";
    }
    s += "end " + sim::scenario_time_text(t - kStep) + "\n";
    return s;
}

// What the display shows, as a picture.
std::vector<std::uint8_t> shown_rgb(const sim::Devices& devices) {
    const std::vector<std::uint8_t> pixels = devices.display.shown();
    return sim::pixels_rgb(pixels.data(), sim::kScreenWidth, sim::kScreenHeight, sim::kBufferWidth,
                           static_cast<int>(devices.display.format()));
}

} // namespace

int cmd_stick(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim stick",
        "Checks the memory stick mounted at the folder DIR as the handheld will read it, and only reads it. "
        "It tells, one verdict a line (stop: it keeps the plug-in from starting or from finding its images; ok; "
        "note: worth knowing, it stops nothing), every reason that stops the plug-in first: whether "
        "seplugins/game.txt starts the plug-in and on which line, and what stands in the way (a line turned "
        "off, a wrong path, a byte-order mark, a missing file), with the other plug-ins the list starts; "
        "whether that file is a module image this project made (every rule prx-info checks, its module "
        "name, its version against this program's, its size); the hotkey its quillomaret.ini gives, with "
        "the hotkey command's words for mistakes; and for the folder of the --mounted image, or else each "
        "folder that holds .iso or .cso files, the names the menu lists in the order the stick lists them, "
        "those it cuts at 255 bytes, those too wide for the screen (shown with \"...\"), files that are no "
        "disc images but are listed, and files past the 64th, which the menu never reaches. Of an image it "
        "reads no more than its volume descriptor.\n\n"
        "--preview and --steps boot the stick on the simulated handheld as it is (its own game.txt, the "
        "images listed in the host's order, which for a mounted stick is its own), serve the --mounted "
        "image or the first image told, hold the hotkey at 1 s for 300 ms and picture the menu at 2 s; "
        "each further step presses RIGHT 200 ms after a picture and pictures the menu 300 ms later.");
    CLI::App& app = command.app();
    std::string folder;
    std::optional<std::string> mounted, preview, steps;
    app.add_option("DIR", folder, "the folder the memory stick is mounted at")->required();
    cli::path(app, "--mounted", mounted,
              "the image the extension serves, as a stick path (ms0:/ISO/a.iso) or a path in DIR: its folder is the "
              "one the menu lists",
              "PATH");
    cli::path(app, "--preview", preview, "write the menu the stick gives, opened over the served image, as FILE.png",
              "FILE.png")
        ->check(outputs::named_for(outputs::Writes::picture));
    cli::path(app, "--steps", steps,
              "write a picture of the menu for each name it lists, as DIR/N.png from the opening one (0) on, each a "
              "step of RIGHT after the one before (the folder is made if missing)",
              "DIR");
    command.failure("the plug-in will not start or will find no image (the reason is the first line), the "
                    "folder cannot be read, or a picture could not be written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if ((preview || steps) && sim::Module::image_support_missing())
        if (std::optional<int> status = emulated_cpu_absent("stick")) return *status;
    // The pictures never go onto the stick, which is only read.
    if (std::optional<int> status =
            outputs::outside(command, {{"--preview", preview}, {"--steps", steps}}, {"DIR", folder}, "check"))
        return *status;

    stick::StickReport report;
    std::string error;
    if (!stick::check_stick(folder, mounted, report, error)) return command.failed(error);
    const char* const tags[] = {"stop", "ok", "note"};
    for (const stick::Verdict::Kind first : {stick::Verdict::Kind::stop, stick::Verdict::Kind::ok})
        for (const stick::Verdict& v : report.verdicts)
            if ((first == stick::Verdict::Kind::stop) == (v.kind == stick::Verdict::Kind::stop))
                std::printf("%-4s  %s\n", tags[static_cast<int>(v.kind)], v.text.c_str());
    if (report.stops()) {
        std::printf("the plug-in will not start, or will find no image, on this stick\n");
        if (preview || steps) std::fprintf(stderr, "quillomaret-sim stick: no pictures: the menu would not open\n");
        return cli::kFailed;
    }
    std::printf("the plug-in will start from %s and list the images of the folder of %s\n", report.module_path.c_str(),
                report.served->c_str());
    if (!preview && !steps) return cli::kDone;

    sim::Scenario scenario;
    const std::string text = preview_scenario(report, steps ? report.listed.size() : 1);
    if (!sim::parse_scenario(text, "stick preview", scenario, error)) return command.failed(error);
    sim::RunOptions options;
    options.name = "stick preview";
    options.stick_folder = folder;
    options.host_order = true;
    // Made before the boot: an output that cannot be made fails before anything runs.
    sim::OutputFile preview_out;
    sim::OutputFolder steps_folder;
    if (!outputs::open(command, preview_out, preview)) return cli::kFailed;
    if (steps && !outputs::hold_folder(command, steps_folder, *steps)) return cli::kFailed;
    sim::ScenarioRun run(scenario, options);
    if (run.boot(error) != sim::ScenarioRun::Status::ok) return command.failed(error);
    std::vector<std::string> problems;
    sim::Devices& devices = run.devices();
    devices.on_shot = [&](const std::string& shot) {
        std::string why;
        const std::vector<std::uint8_t> rgb = shown_rgb(devices);
        if (preview && shot == "0.png" &&
            !sim::write_png_rgb(preview_out, rgb, sim::kScreenWidth, sim::kScreenHeight, why))
            problems.push_back(why);
        if (steps && !sim::write_png_rgb(*steps + "/" + shot, rgb, sim::kScreenWidth, sim::kScreenHeight, why))
            problems.push_back(why);
    };
    run.run();
    for (const std::string& p : run.list_problems()) std::fprintf(stderr, "%s\n", p.c_str());
    if (const std::string why = run.handheld().stopped(); !why.empty()) return command.failed("the boot stopped: " + why);
    int status = cli::kDone;
    for (const std::string& p : problems) status = command.failed(p);
    if (status == cli::kDone) {
        if (preview) std::printf("the menu over %s: written to %s\n", report.served->c_str(), preview->c_str());
        if (steps)
            std::printf("%zu steps through the menu: written to %s/0.png to %zu.png\n", report.listed.size(),
                        steps->c_str(), report.listed.size() - 1);
    }
    return status;
}
