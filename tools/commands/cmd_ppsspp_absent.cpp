// ppsspp in a build without the PPSSPP harness: there is no PPSSPP to run the scenario on.
#include "tools/cli/absent_part.h"
#include "tools/commands/commands.h"

int cmd_ppsspp(int, char**) { return absent_part("ppsspp", "PPSSPP harness", QM_PART_PACKAGES, "QM_PPSSPP"); }
