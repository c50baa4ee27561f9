// quillomaret-sim: the simulated handheld and the tools around the plug-in.
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"

// Hands the process's arguments to cli::dispatch with a table that ties each sub-command's name to
// its function and a one-line summary, and returns what dispatch gives as the exit status. A new
// sub-command needs a row here as well as its declaration in commands.h. The string in a row is
// the name on the command line and need not match the function's: prx-info belongs to
// cmd_prx_info, since a C++ identifier cannot hold a hyphen.
int main(int argc, char** argv) {
    return cli::dispatch(
        "quillomaret-sim",
        "The simulated handheld with the plug-in on it, and the tools that look at the plug-in's "
        "parts one by one.",
        {
            {"run", cmd_run, "boot the simulated handheld as a scenario says and run it to its end"},
            {"check", cmd_check, "run scenarios and tell whether each one's expectations held"},
            {"demo", cmd_demo, "run the built-in demo on the simulated handheld"},
            {"play", cmd_play, "the simulated handheld in a window, live, its buttons on the keyboard"},
            {"hotkey", cmd_hotkey, "read a quillomaret.ini as the plug-in does and print its hotkey"},
            {"render", cmd_render, "draw a text into a frame buffer with text_render, write it out"},
            {"width", cmd_width, "print the width text_width gives for a text"},
            {"font", cmd_font, "write the embedded font's bytes, or a picture of its glyphs"},
            {"prx-info", cmd_prx_info, "show and check a kernel module image for the handheld"},
            {"stick", cmd_stick, "check a memory stick as the handheld will read it, and picture its menu"},
            {"faults", cmd_faults, "run a scenario again with each call the module made failing"},
            {"ppsspp", cmd_ppsspp, "run a scenario on PPSSPP's web build in headless Chromium, or serve it to play"},
            {"timeline", cmd_timeline, "draw a trace's timeline as a picture, or write it for a trace viewer"},
        },
        argc, argv);
}
