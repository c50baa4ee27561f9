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
#include "tools/commands.h"

extern const char kDemoScenario[];

namespace {

const char kUsage[] = "usage: quillomaret-sim demo [--out DIR] [--mode N] [--prx FILE]\n";

const char kHelp[] =
    "\n"
    "Runs the built-in demo (demo/demo.scn) on the simulated handheld, needing no input: a\n"
    "memory stick with ms0:/ISO/ holding three disc images, a text file and a directory, the\n"
    "first image served and a game running. The hotkey L + R + NOTE opens the menu over the\n"
    "frozen game, RIGHT selects the next image, CIRCLE swaps the disc and the game comes back\n"
    "showing the new one. Writes a PNG picture of each step and the trace (trace.jsonl) into\n"
    "DIR and tells what happened.\n"
    "\n"
    "  --out DIR   where the pictures and the trace go (default demo-out; made if missing)\n"
    "  --mode N    the firmware extension's UMD mode, 0 to 4 (default 0): how the disc is\n"
    "              swapped (0 Normal UMD, 1 OE, 2 M33, 3 Sony NP9660 with sleep and wake-up,\n"
    "              4 Inferno)\n"
    "  --prx FILE  run the module's kernel module image FILE (make prx) on the emulated CPU\n"
    "              instead of the shared object\n"
    "\n"
    "Exit status: 0 the demo ran and its pictures were written, 1 it could not run or write,\n"
    "2 bad usage.\n";


int usage_error(const std::string& what) {
    std::fprintf(stderr, "quillomaret-sim demo: %s\n%s", what.c_str(), kUsage);
    return 2;
}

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
    std::string out = "demo-out";
    long mode = 0;
    std::string prx;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else if (a == "--out") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("--out needs a DIR");
            out = argv[++i];
        } else if (a == "--mode") {
            if (i + 1 >= argc) return usage_error("--mode needs N");
            const std::string n = argv[++i];
            if (n.size() != 1 || n[0] < '0' || n[0] > '4')
                return usage_error("--mode takes 0 to 4, not '" + n + "'");
            mode = n[0] - '0';
        } else if (a == "--prx") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("--prx needs a FILE");
            prx = argv[++i];
        } else {
            return usage_error("unknown argument '" + a + "'");
        }
    }
    if (!prx.empty() && sim::Module::image_support_missing())
        return absent_part("demo", "emulated CPU for --prx", sim::Module::image_support_missing(),
                           "QM_EMULATED_CPU");

    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(kDemoScenario, "demo/demo.scn", scenario, error)) {
        std::fprintf(stderr, "quillomaret-sim demo: %s\n", error.c_str());
        return 1;
    }
    sim::set_extension_mode(scenario.config.data(), static_cast<int>(mode));

    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec)) {
        std::fprintf(stderr, "quillomaret-sim demo: %s: cannot make the directory\n", out.c_str());
        return 1;
    }
    const std::string trace_file = out + "/trace.jsonl";
    std::FILE* trace = std::fopen(trace_file.c_str(), "w");
    if (!trace) {
        std::fprintf(stderr, "quillomaret-sim demo: %s: %s\n", trace_file.c_str(), std::strerror(errno));
        return 1;
    }

    sim::RunOptions options;
    options.name = "demo/demo.scn";
    options.shots = out;
    options.trace_stream = trace;
    options.image_file = prx;
    int status = 0;
    {
        sim::ScenarioRun run(scenario, options);
        if (run.boot(error) != sim::ScenarioRun::Status::ok) {
            std::fprintf(stderr, "quillomaret-sim demo: %s\n", error.c_str());
            std::fclose(trace);
            return 1;
        }
        run.run();
        sim::Devices& d = run.devices();
        if (const std::string& why = run.handheld().module().fault(); !why.empty()) {
            std::fprintf(stderr, "quillomaret-sim demo: the boot stopped: %s\n", why.c_str());
            status = 1;
        }
        std::printf("The demo on the simulated handheld, UMD mode %ld (%s):\n", mode, sim::extension_driver_name(static_cast<int>(mode)));
        for (const std::string& s :
             story(run.handheld().trace().lines(), out, listed_names(run.handheld().module())))
            std::printf("%s\n", s.c_str());
        const auto& mounted = d.extension.mounted();
        std::printf("At the end the extension serves %s and the game shows %s.\n",
                    mounted ? mounted->c_str() : "nothing", d.game.disc_text().c_str());
        for (const std::string& p : d.problems) {
            std::fprintf(stderr, "quillomaret-sim demo: %s\n", p.c_str());
            status = 1;
        }
    }
    if (std::fclose(trace) != 0) {
        std::fprintf(stderr, "quillomaret-sim demo: %s: %s\n", trace_file.c_str(), std::strerror(errno));
        status = 1;
    }
    std::printf("Pictures and the trace are in %s/ (trace.jsonl: docs/trace.md).\n", out.c_str());
    return status;
}
