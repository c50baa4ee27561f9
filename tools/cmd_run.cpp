// quillomaret-sim run: boots the simulated handheld as a scenario says, runs it to its end and
// prints a short summary. Writes only the trace file and the shots directory it is given (the
// memory stick is a temporary folder, removed when the run ends, unless --stick names one).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/devices/devices.h"
#include "sim/kernel/loader.h"
#include "sim/scenario/scenario.h"
#include "tools/absent_part.h"
#include "tools/commands.h"

namespace {

const char kUsage[] =
    "usage: quillomaret-sim run SCENARIO [--trace FILE] [--shots DIR] [--raw]\n"
    "                           [--module FILE | --prx FILE] [--stick DIR]\n";

const char kHelp[] =
    "\n"
    "Boots the simulated handheld as the scenario file says (docs/scenario.md), runs it to\n"
    "its end and prints a short summary. A scenario with a mistake is refused before anything\n"
    "runs, with its file, line and what is wrong.\n"
    "\n"
    "  --trace FILE   write the trace (JSON Lines, docs/trace.md) to FILE\n"
    "  --shots DIR    write the scenario's shots as PNG files under DIR (made if missing)\n"
    "  --raw          with each shot also FILE.raw: the 512 x 272 frame buffer's pixels\n"
    "  --module FILE  the module's shared object (default: the plug-in built with this\n"
    "                 program)\n"
    "  --prx FILE     the module's kernel module image (make prx), run on the emulated CPU;\n"
    "                 it overrides the scenario's `module PATH prx FILE`\n"
    "  --stick DIR    the memory stick's folder, new or empty, kept afterwards (default: a\n"
    "                 temporary folder, removed when the run ends)\n"
    "\n"
    "Exit status: 0 the scenario ran to its end, 1 it could not run, the module's code stopped\n"
    "the boot (an access outside its memory, a call of an unbound stub), or a shot or the\n"
    "trace could not be written, 2 bad usage or a bad scenario.\n";

int usage_error(const char* what) {
    std::fprintf(stderr, "quillomaret-sim run: %s\n%s", what, kUsage);
    return 2;
}

std::string seconds(sim::Time t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu.%06llu s", static_cast<unsigned long long>(t / 1000000),
                  static_cast<unsigned long long>(t % 1000000));
    return buf;
}

} // namespace

int cmd_run(int argc, char** argv) {
    std::optional<std::string> scenario_file, trace_file, shots, module_file, prx_file, stick;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else if (a == "--trace") {
            if (!value(trace_file)) return usage_error("--trace needs a FILE");
        } else if (a == "--shots") {
            if (!value(shots)) return usage_error("--shots needs a DIR");
        } else if (a == "--module") {
            if (!value(module_file)) return usage_error("--module needs a FILE");
        } else if (a == "--prx") {
            if (!value(prx_file)) return usage_error("--prx needs a FILE");
        } else if (a == "--stick") {
            if (!value(stick)) return usage_error("--stick needs a DIR");
        } else if (a == "--raw") {
            raw = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(("unknown option '" + a + "'").c_str());
        } else if (scenario_file) {
            return usage_error("one SCENARIO only");
        } else {
            scenario_file = a;
        }
    }
    if (!scenario_file) return usage_error("no SCENARIO given");
    if (module_file && prx_file) return usage_error("--module and --prx both name the module: give one");
    if (raw && !shots) return usage_error("--raw writes beside the shots: give --shots DIR");
    if (prx_file && sim::Module::image_support_missing())
        return absent_part("run", "emulated CPU for --prx", sim::Module::image_support_missing(),
                           "QM_EMULATED_CPU");

    sim::Scenario scenario;
    std::string error;
    if (!sim::load_scenario(*scenario_file, scenario, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    sim::RunOptions options;
    options.name = *scenario_file;
    if (module_file) options.module_file = *module_file;
    if (prx_file) options.image_file = *prx_file;
    options.shots = shots;
    options.raw = raw;
    std::error_code ec;
    if (stick) {
        std::filesystem::create_directories(*stick, ec);
        if (!std::filesystem::is_directory(*stick, ec) || !std::filesystem::is_empty(*stick, ec)) {
            std::fprintf(stderr, "quillomaret-sim run: %s: the stick's folder must be new or empty\n",
                         stick->c_str());
            return 1;
        }
        options.stick_folder = *stick;
    }
    if (shots) {
        std::filesystem::create_directories(*shots, ec);
        if (!std::filesystem::is_directory(*shots, ec)) {
            std::fprintf(stderr, "quillomaret-sim run: %s: cannot make the shots directory\n", shots->c_str());
            return 1;
        }
    }
    std::FILE* trace = nullptr;
    if (trace_file) {
        trace = std::fopen(trace_file->c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "quillomaret-sim run: %s: %s\n", trace_file->c_str(), std::strerror(errno));
            return 1;
        }
        options.trace_stream = trace;
    }

    int status = 0;
    {
        sim::ScenarioRun run(scenario, options);
        switch (run.boot(error)) {
        case sim::ScenarioRun::Status::bad_scenario:
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 2;
            break;
        case sim::ScenarioRun::Status::failed:
            std::fprintf(stderr, "quillomaret-sim run: %s\n", error.c_str());
            status = 1;
            break;
        case sim::ScenarioRun::Status::ok: {
            run.run();
            sim::Devices& d = run.devices();
            for (const std::string& p : d.problems) std::fprintf(stderr, "quillomaret-sim run: %s\n", p.c_str());
            if (!d.problems.empty()) status = 1;
            if (const std::string& why = run.handheld().module().fault(); !why.empty()) {
                std::fprintf(stderr, "quillomaret-sim run: the boot stopped: %s\n", why.c_str());
                status = 1;
            }
            std::size_t shots_taken = 0;
            for (const sim::ScenarioEvent& e : scenario.timeline)
                shots_taken += e.kind == sim::ScenarioEventKind::shot;
            std::size_t suspended = 0;
            for (auto& t : run.handheld().kernel().threads())
                suspended += t->suspended && t->state != sim::Thread::State::Ended;
            std::printf("%s: ran to %s of virtual time\n", scenario_file->c_str(),
                        seconds(run.handheld().kernel().now()).c_str());
            std::printf("  module_start returned %s\n",
                        run.handheld().start_result() ? std::to_string(*run.handheld().start_result()).c_str()
                                                      : "nothing (it had not returned)");
            std::printf("  mounted: %s\n", d.extension.mounted() ? d.extension.mounted()->c_str() : "nothing");
            std::printf("  reported path: \"%s\"\n", d.extension.reported().c_str());
            std::printf("  wake alarm: %u, clock: %u\n", d.syscon.alarm(),
                        d.syscon.clock(run.handheld().kernel().now()));
            std::printf("  game: %llu frames, showing \"%s\"\n",
                        static_cast<unsigned long long>(d.game.frames()), d.game.disc_text().c_str());
            std::printf("  threads left suspended: %zu\n", suspended);
            std::printf("  trace: %zu lines%s%s\n", run.handheld().trace().lines().size(),
                        trace_file ? ", written to " : "", trace_file ? trace_file->c_str() : "");
            if (shots_taken)
                std::printf("  shots: %zu%s%s\n", shots_taken, shots ? ", written under " : " (not written: no --shots)",
                            shots ? shots->c_str() : "");
            break;
        }
        }
    }
    if (trace && std::fclose(trace) != 0) {
        std::fprintf(stderr, "quillomaret-sim run: %s: %s\n", trace_file->c_str(), std::strerror(errno));
        status = status ? status : 1;
    }
    return status;
}
