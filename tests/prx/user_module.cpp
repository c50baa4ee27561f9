// A small user-mode module for the image tools: the game's kind of module, calling operations
// of two user libraries of the game's operation list.
#include "platform/records.h"
#include "target/game/calls.h"

extern "C" __attribute__((section(".rodata.sceModuleInfo"))) const SceModuleInfo module_info = {
    0, {0, 1}, "UserFixture", 0, 0, 0, 0, 0,
};

extern "C" int module_start(SceSize, void*) {
    SceUID fd = sceIoOpen("ms0:/game/settings.txt", 1, 0);
    if (fd >= 0) sceIoClose(fd);
    for (;;) sceDisplayWaitVblankStart();
}
