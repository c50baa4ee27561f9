// Module information but no start entry.
#include "platform/platform.h"

extern "C" int module_begin(SceSize, void*) { return sceKernelGetThreadId(); }
