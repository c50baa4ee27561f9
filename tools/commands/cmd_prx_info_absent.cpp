// prx-info and stick in a build without libelf: there is no module image reader.
#include "tools/cli/absent_part.h"
#include "tools/commands/commands.h"

int cmd_prx_info(int, char**) { return absent_part("prx-info", "module image reader", QM_PART_PACKAGES, "QM_MODULE_IMAGE"); }

int cmd_stick(int, char**) { return absent_part("stick", "module image reader", QM_PART_PACKAGES, "QM_MODULE_IMAGE"); }
