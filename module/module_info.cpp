// The module information record the loader reads: name, kernel-mode attribute, version 0.0.
// The five words after the name are the handheld image's business (gp and table bounds).
#include "platform/records.h"

extern "C" const SceModuleInfo module_info = {
    PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0,
};
