// The frame cost on the handheld's own CPU: the plug-in's module image runs the demo on the
// emulated CPU, which counts the MIPS instructions the module executes. Two figures: one menu
// frame (a call of menu_draw, from its entry to its return, the platform's calls inside it
// not counted) while the menu is open, and one idle pass of the watcher (from one poll's
// sceKernelDelayThread to the next) before the hotkey. At one instruction a cycle, a lower
// bound, the share of a 16.7 ms frame at 333 MHz.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/emulated/emulated_module.h"
#include "sim/scenario/scenario.h"
#include "tools/cli/cli.h"

namespace {

constexpr double kClock = 333e6;
constexpr double kFrame = 16683e-6; // the vertical blank's period
// The demo opens the menu at 1.5 s and moves the selection at 2.5 s: the frames between are
// the open menu standing still, the passes before 1.5 s the watcher waiting for the hotkey.
constexpr sim::Time kHotkey = 1500000, kMeasuredUntil = 2400000;

struct Passes {
    int watcher = 0;
    bool before_hotkey = true;
    std::uint64_t last = 0;
    bool seen = false;
    std::vector<std::uint64_t> idle;
};

void on_import(void* context, int thread, const char* op, std::uint64_t instructions) {
    auto& p = *static_cast<Passes*>(context);
    if (thread != p.watcher || !p.before_hotkey || std::strcmp(op, "sceKernelDelayThread") != 0) return;
    if (p.seen) p.idle.push_back(instructions - p.last);
    p.last = instructions;
    p.seen = true;
}

std::uint64_t median(std::vector<std::uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* what, std::uint64_t n, const char* detail) {
    std::printf("%-22s %9llu MIPS instructions  %8.4f %% of a 16.7 ms frame at 333 MHz  (%s)\n", what,
                static_cast<unsigned long long>(n), 100.0 * static_cast<double>(n) / (kClock * kFrame), detail);
}

} // namespace

int main(int argc, char** argv) {
    cli::Command command("quillomaret-bench-mips",
                         "Runs the demo (demo/demo.scn) with the module's image FILE on the emulated CPU and prints "
                         "the MIPS instructions of one menu frame (menu_draw) and of one idle pass of the watcher, "
                         "with the share of a 16.7 ms frame they take at 333 MHz, one instruction a cycle.");
    std::string prx = QM_PLUGIN_PRX;
    cli::path(command.app(), "--prx", prx, "the module image (default: the one this build made)");
    command.failure("the demo could not run on the image, or its counts could not be made");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    sim::Scenario scenario;
    std::string error;
    if (!sim::load_scenario(QM_DEMO_SCENARIO, scenario, error)) {
        std::fprintf(stderr, "quillomaret-bench-mips: %s\n", error.c_str());
        return 1;
    }
    sim::RunOptions options;
    options.name = "demo/demo.scn";
    options.image_file = prx;
    sim::ScenarioRun run(scenario, options);
    if (run.boot(error) != sim::ScenarioRun::Status::ok) {
        std::fprintf(stderr, "quillomaret-bench-mips: %s\n", error.c_str());
        return 1;
    }
    sim::EmulatedModule& m = *run.handheld().module().emulated();
    std::optional<std::uint32_t> menu_draw = m.symbol_address("menu_draw");
    if (!menu_draw) {
        std::fprintf(stderr, "quillomaret-bench-mips: %s: no symbol menu_draw (the image's ELF file is not beside it)\n",
                     prx.c_str());
        return 1;
    }
    Passes passes;
    m.set_counting(true);
    m.profile(*menu_draw);
    m.on_import = &on_import;
    m.on_import_context = &passes;

    // The watcher is the module's own thread, made by module_start.
    run.handheld().run_until(kHotkey / 2);
    for (auto& t : run.handheld().kernel().threads())
        if (t->kind == sim::ThreadKind::Module) passes.watcher = t->id;
    run.handheld().run_until(kHotkey);
    passes.before_hotkey = false;
    std::size_t frames_before = m.profiled_calls().size();
    run.handheld().run_until(kMeasuredUntil);
    if (!m.fault().empty()) {
        std::fprintf(stderr, "quillomaret-bench-mips: the boot stopped: %s\n", m.fault().c_str());
        return 1;
    }
    std::vector<std::uint64_t> frames(m.profiled_calls().begin() + static_cast<std::ptrdiff_t>(frames_before),
                                      m.profiled_calls().end());
    if (frames.size() < 2 || passes.idle.empty()) {
        std::fprintf(stderr, "quillomaret-bench-mips: the demo showed no menu frames or no idle passes\n");
        return 1;
    }
    // The first frame after the opening draws like every other: the menu redraws in full.
    std::printf("The module's image on the emulated CPU (%s), demo in UMD mode 0:\n", prx.c_str());
    char detail[96];
    std::snprintf(detail, sizeof detail, "median of %zu frames, %llu to %llu", frames.size(),
                  static_cast<unsigned long long>(*std::min_element(frames.begin(), frames.end())),
                  static_cast<unsigned long long>(*std::max_element(frames.begin(), frames.end())));
    print("menu frame (menu_draw)", median(frames), detail);
    std::snprintf(detail, sizeof detail, "median of %zu passes, %llu to %llu", passes.idle.size(),
                  static_cast<unsigned long long>(*std::min_element(passes.idle.begin(), passes.idle.end())),
                  static_cast<unsigned long long>(*std::max_element(passes.idle.begin(), passes.idle.end())));
    print("idle watcher pass", median(passes.idle), detail);
    return 0;
}
