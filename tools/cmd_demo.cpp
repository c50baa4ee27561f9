// The demo. Until the plug-in has its start entry, it boots the simulated handheld with the
// kernel's test module and says so.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/handheld.h"
#include "tools/commands.h"

int cmd_demo(int argc, char** argv) {
    std::string out = "demo-out";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: quillomaret-sim demo [--out DIR]\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        std::fprintf(stderr, "usage: quillomaret-sim demo [--out DIR]\n");
        return 2;
    }
    if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "quillomaret-sim demo: %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    std::string trace_file = out + "/trace.jsonl";
    std::FILE* trace = std::fopen(trace_file.c_str(), "w");
    if (!trace) {
        std::fprintf(stderr, "quillomaret-sim demo: %s: %s\n", trace_file.c_str(), std::strerror(errno));
        return 1;
    }
    std::string plugin_error;
    {
        auto plugin = sim::Module::load(sim::default_module_file(), plugin_error);
    }
    sim::BootOptions options;
    options.module_file = QM_FIXTURE_MODULE;
    options.module_path = "ms0:/fixture/idle";
    options.trace_stream = trace;
    sim::Handheld h(options);
    std::string error;
    if (!h.boot(error)) {
        std::fprintf(stderr, "quillomaret-sim demo: %s\n", error.c_str());
        std::fclose(trace);
        return 1;
    }
    h.run_until(1000000);
    h.finish();
    std::fclose(trace);
    std::printf("The plug-in is not complete yet (%s).\n", plugin_error.c_str());
    std::printf("Booted the simulated handheld with the kernel's test module instead: one virtual\n"
                "second, %zu trace lines, written to %s.\n",
                h.trace().lines().size(), trace_file.c_str());
    return 0;
}
