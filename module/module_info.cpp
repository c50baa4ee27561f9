// The module information record the loader reads: name, kernel-mode attribute, version 0.0.
// The five words after the name are the handheld image's business (gp and table bounds). On the
// handheld the loader finds the record by its own section, which it alone fills, aligned to 16.
#include "platform/records.h"

extern "C" __attribute__((section(".rodata.sceModuleInfo"), aligned(16))) const SceModuleInfo module_info = {
    PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0,
};
