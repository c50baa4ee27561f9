// play in a build without SDL2: there is no window to play in.
#include "tools/cli/absent_part.h"
#include "tools/commands/commands.h"

int cmd_play(int, char**) { return absent_part("play", "window", QM_PART_PACKAGES, "QM_WINDOW"); }
