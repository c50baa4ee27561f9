// The module information record left in ordinary read-only data, where the loader does not
// look for it.
#include "platform/platform.h"

extern "C" const SceModuleInfo module_info = {PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0};

extern "C" int module_start(SceSize, void*) { return sceKernelGetThreadId(); }
