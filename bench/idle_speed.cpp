// Virtual seconds per wall second of an idle module: the kernel's test module sleeps 50 ms and
// makes one platform call, in a loop, for ten virtual minutes (or --minutes N), with nothing
// reading the trace. --runs N boots it N times and gives the median too, as one run on a shared
// machine can be slowed by others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/kernel/handheld.h"
#include "tools/cli/cli.h"

namespace {

constexpr sim::Time kPass = 50000; // the test module's sleep: one watcher pass

struct Run {
    double wall = -1; // seconds; negative: the module did not boot
    double virt = 0;  // virtual seconds the run reached
};

Run run(long minutes) {
    sim::BootOptions options;
    options.module_file = QM_FIXTURE_MODULE;
    options.module_path = "ms0:/fixture/idle";
    sim::Handheld h(options);
    h.trace().set_keep_lines(false);
    std::string error;
    if (!h.boot(error)) {
        std::fprintf(stderr, "quillomaret-bench-idle: %s\n", error.c_str());
        return {};
    }
    sim::Time end = static_cast<sim::Time>(minutes) * 60 * 1000000;
    auto start = std::chrono::steady_clock::now();
    h.run_until(end);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, static_cast<double>(h.kernel().now()) / 1e6};
}

} // namespace

int main(int argc, char** argv) {
    cli::Command command("quillomaret-bench-idle",
                         "Virtual seconds per wall second of an idle module: the kernel's test module sleeps 50 ms "
                         "and makes one platform call, in a loop, with nothing reading the trace.");
    long minutes = 10, runs = 1;
    cli::number(command.app(), "--minutes", minutes, 1, 100000, "virtual minutes of each run (default 10)");
    cli::number(command.app(), "--runs", runs, 1, 1000, "boots, each told, and their median (default 1)");
    command.failure("the module did not boot");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    std::vector<double> rates;
    for (long r = 0; r < runs; ++r) {
        Run m = run(minutes);
        if (m.wall < 0) return cli::kFailed;
        double passes = m.virt * 1e6 / kPass;
        rates.push_back(m.virt / m.wall);
        std::printf("%ld virtual minutes in %.1f ms of wall time: %.0f virtual seconds per wall second"
                    " (%.2f µs a watcher pass)\n",
                    minutes, m.wall * 1e3, m.virt / m.wall, m.wall * 1e6 / passes);
    }
    if (runs > 1) {
        std::sort(rates.begin(), rates.end());
        double median = runs % 2 ? rates[runs / 2] : (rates[runs / 2 - 1] + rates[runs / 2]) / 2;
        std::printf("median of %ld runs: %.0f virtual seconds per wall second\n", runs, median);
    }
    return 0;
}
