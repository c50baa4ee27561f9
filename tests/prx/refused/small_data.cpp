// A module built with small data: its counter is reached through gp.
#include "platform/platform.h"

int counter;

extern "C" int module_start(SceSize, void*) {
    counter += sceKernelGetThreadId();
    return counter;
}
