// A small module for the image tools: it calls operations of several platform libraries and
// holds code, read-only data with addresses in it, data and .bss, so that its image has every
// kind of table and relocation the plug-in's has.
#include "module/module.h"
#include "platform/platform.h"

namespace {

const char* const kPaths[] = {"ms0:/seplugins/a.iso", "ms0:/seplugins/b.iso"};
int polls = 3;
SceCtrlData pad;
ExtensionConfig config;

} // namespace

extern "C" int fixture_watcher(SceSize, void*) {
    while (polls-- > 0) {
        sceCtrlPeekBufferPositive(&pad, 1);
        sceKernelDelayThread(50000);
    }
    SceUID fd = sceIoOpen(kPaths[pad.Buttons & 1], PSP_O_RDONLY, 0);
    if (fd >= 0) sceIoClose(fd);
    return 0;
}

extern "C" int module_start(SceSize, void*) {
    sctrlSEGetConfig(&config);
    SceUID th = sceKernelCreateThread("fixture", fixture_watcher, 32, 8192, 0, nullptr);
    if (th >= 0) sceKernelStartThread(th, 0, nullptr);
    return 0;
}
