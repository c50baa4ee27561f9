// Calls a function that is no platform operation and that nothing in the module defines.
#include "platform/platform.h"

extern "C" int helper_defined_elsewhere(int);

extern "C" int module_start(SceSize, void*) { return helper_defined_elsewhere(sceKernelGetThreadId()); }
