// The module information record the loader reads: name, kernel-mode attribute, version 0.0.
// The five words after the name are the handheld image's business (gp and table bounds). On the
// handheld the loader finds the record by its own section, which it alone fills. The image's
// link (target/prx/module.ld) places that section at a multiple of 16, as the loader wants;
// the record itself asks only for its words' alignment, since the assembler would round a
// section aligned to 16 up to 64 bytes, 12 of them loaded for nothing.
#include "platform/records.h"

extern "C" __attribute__((section(".rodata.sceModuleInfo"))) const SceModuleInfo module_info = {
    PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0,
};
