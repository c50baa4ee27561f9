// quillomaret-sim: the simulated handheld and the tools around the plug-in.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

const Command kCommands[] = {
    {"run", cmd_run, "boot the simulated handheld as a scenario says and run it to its end"},
    {"demo", cmd_demo, "run the built-in demo on the simulated handheld"},
    {"play", cmd_play, "the simulated handheld in a window, live, its buttons on the keyboard"},
    {"hotkey", cmd_hotkey, "read a quillomaret.ini as the plug-in does and print its hotkey"},
    {"render", cmd_render, "draw a text into a frame buffer with text_render, write it out"},
    {"width", cmd_width, "print the width text_width gives for a text"},
    {"font", cmd_font, "write the embedded font's bytes, or a picture of its glyphs"},
    {"prx-info", cmd_prx_info, "show and check a kernel module image for the handheld"},
    {"faults", cmd_faults, "run a scenario again with each call the module made failing"},
};

void usage(std::FILE* out) {
    std::fprintf(out, "usage: quillomaret-sim COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'quillomaret-sim COMMAND --help' tells more of one command.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "quillomaret-sim: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
