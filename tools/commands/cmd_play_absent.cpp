// play in a build without SDL2: there is no window to play in. The command line is play's own,
// so that its help is printed and a usage error told as in a build with the window.
#include "tools/cli/absent_part.h"
#include "tools/commands/commands.h"
#include "tools/commands/play_command_line.h"

int cmd_play(int argc, char** argv) {
    PlayCommandLine line;
    if (std::optional<int> status = line.parse(argc, argv)) return *status;
    return absent_part("play", "window", QM_PART_PACKAGES, "QM_WINDOW");
}
