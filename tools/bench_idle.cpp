// Virtual seconds per wall second of an idle module: the kernel's test module sleeps 50 ms and
// makes one platform call, in a loop, for ten virtual minutes (or --minutes N), with nothing
// reading the trace. --runs N boots it N times and gives the median too, as one run on a shared
// machine can be slowed by others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/kernel/handheld.h"

namespace {

constexpr const char* kUsage = "usage: quillomaret-bench-idle [--minutes N] [--runs N]\n";
constexpr sim::Time kPass = 50000; // the test module's sleep: one watcher pass

bool number(const char* option, const char* text, long max, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    if (*end || end == text || value <= 0 || value > max) {
        std::fprintf(stderr, "quillomaret-bench-idle: bad %s '%s'\n", option, text);
        return false;
    }
    return true;
}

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
    long minutes = 10, runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s", kUsage);
            return 0;
        }
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            if (!number("--minutes", argv[++i], 100000, minutes)) return 2;
            continue;
        }
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            if (!number("--runs", argv[++i], 1000, runs)) return 2;
            continue;
        }
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::vector<double> rates;
    for (long r = 0; r < runs; ++r) {
        Run m = run(minutes);
        if (m.wall < 0) return 1;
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
