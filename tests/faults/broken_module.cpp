// A module of the campaign's own tests that mishandles failures on purpose, one way per
// operation, so that each of the campaign's verdicts has a run that must earn it. It opens a
// bare menu on CIRCLE: it reads the image path, freezes the game, and once CIRCLE is let go
// switches to the next of two images and thaws the game from a fresh listing of the threads.
#include <cstdio>

#include "platform/platform.h"

extern "C" {

extern const SceModuleInfo module_info = {PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0};

} // extern "C"

namespace {

SceUID boot_threads[64];
int boot_count;
SceCtrlData record;
int switches;
volatile unsigned spins;
char images[2][16] = {"ms0:/ISO/b.iso", "ms0:/ISO/c.iso"};

bool booted(SceUID id) {
    for (int i = 0; i < boot_count; ++i)
        if (boot_threads[i] == id) return true;
    return false;
}

void each_game_thread(int (*operation)(SceUID)) {
    SceUID ids[64];
    int count = 0;
    // Broken: a listing that fails leaves `count` 0, so a thaw resumes nothing.
    sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, ids, 64, &count);
    const SceUID self = sceKernelGetThreadId();
    for (int i = 0; i < count && i < 64; ++i)
        if (!booted(ids[i]) && ids[i] != self) operation(ids[i]);
}

void open_menu() {
    // Broken: a null path is read all the same.
    const char* path = extension_get_image_path();
    volatile char first = path[0];
    (void)first;

    std::uint32_t alarm = 0;
    // Broken: a failed read spins for ever without another call.
    if (sceSysconReadAlarm(&alarm) < 0)
        for (;;) spins = spins + 1u;

    each_game_thread(sceKernelSuspendThread);
    while (record.Buttons & PSP_CTRL_CIRCLE) sceCtrlPeekBufferPositive(&record, 1);
    char* const next = images[switches++ % 2];
    sctrlSEUmountUmd();
    sctrlSEMountUmdFromFile(next, 0, 0);
    extension_set_image_path(next);
    each_game_thread(sceKernelResumeThread);
    sceSysconWriteAlarm(alarm);
}

int watcher(SceSize, void*) {
    for (;;) {
        // Broken: a failed sleep is reported as a sanitizer would report it.
        if (sceKernelDelayThread(50000) < 0)
            std::fputs("broken_module.cpp:1:1: runtime error: a failed sleep\n", stderr);
        sceCtrlPeekBufferPositive(&record, 1);
        if (record.Buttons & PSP_CTRL_CIRCLE) open_menu();
    }
}

} // namespace

extern "C" int module_start(SceSize, void*) {
    sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, boot_threads, 64, &boot_count);
    const SceUID thread = sceKernelCreateThread("QUILLOMARET", watcher, 32, 8192, 0, nullptr);
    if (thread >= 0) sceKernelStartThread(thread, 0, nullptr);
    return 0;
}
