// Virtual seconds per wall second of an idle module: the kernel's test module sleeps 50 ms and
// makes one platform call, in a loop, for ten virtual minutes (or --minutes N).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/handheld.h"

int main(int argc, char** argv) {
    long minutes = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: quillomaret-bench-idle [--minutes N]\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            char* end = nullptr;
            minutes = std::strtol(argv[++i], &end, 10);
            if (*end || minutes <= 0 || minutes > 100000) {
                std::fprintf(stderr, "quillomaret-bench-idle: bad --minutes '%s'\n", argv[i]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "usage: quillomaret-bench-idle [--minutes N]\n");
        return 2;
    }
    sim::BootOptions options;
    options.module_file = QM_FIXTURE_MODULE;
    options.module_path = "ms0:/fixture/idle";
    sim::Handheld h(options);
    h.trace().set_keep_lines(false);
    std::string error;
    if (!h.boot(error)) {
        std::fprintf(stderr, "quillomaret-bench-idle: %s\n", error.c_str());
        return 1;
    }
    sim::Time end = static_cast<sim::Time>(minutes) * 60 * 1000000;
    auto start = std::chrono::steady_clock::now();
    h.run_until(end);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double virt = static_cast<double>(h.kernel().now()) / 1e6;
    std::printf("%ld virtual minutes in %.3f s of wall time: %.0f virtual seconds per wall second\n",
                minutes, wall, virt / wall);
    return 0;
}
