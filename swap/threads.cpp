// Freeze and thaw of every thread started after the module, the game's among them. The
// threads of the boot snapshot belong to the system and are never touched; the caller is
// spared too, which is how the watcher, created after the snapshot, escapes its own freeze.
#include "swap/swap.h"

ThreadList BootThreadList;
ThreadList CurrentThreadList;

namespace {

bool in_boot_snapshot(SceUID id) {
    for (std::int32_t i = 0; i < BootThreadList.count; ++i)
        if (BootThreadList.ids[i] == id) return true;
    return false;
}

} // namespace

extern "C" {

int threads_snapshot(void) {
    return sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, BootThreadList.ids,
                                       THREAD_LIST_CAPACITY, &BootThreadList.count);
}

void threads_freeze(std::int32_t mode) {
    // A snapshot that failed or could not hold every thread cannot tell the system's threads
    // from the game's; freezing by it would stop the system, so nothing is done at all.
    if (BootThreadList.count < 1 || BootThreadList.count > THREAD_LIST_CAPACITY) return;

    const SceUID self = sceKernelGetThreadId();
    int (*const operation)(SceUID) =
        mode == THREADS_THAW ? sceKernelResumeThread : sceKernelSuspendThread;

    sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, CurrentThreadList.ids,
                                THREAD_LIST_CAPACITY, &CurrentThreadList.count);
    // The platform reports every thread it has, the ones it had no room to list included.
    std::int32_t count = CurrentThreadList.count;
    if (count > THREAD_LIST_CAPACITY) count = THREAD_LIST_CAPACITY;

    for (const SceUID* id = CurrentThreadList.ids; count > 0; --count, ++id) {
        if (in_boot_snapshot(*id)) continue;
        if (*id == self) continue;
        operation(*id);
    }
}

} // extern "C"
