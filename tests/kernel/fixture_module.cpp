// A small module of the kernel's tests: it presents itself like the plug-in and, by the last
// component of its start argument ("ms0:/fixture/priority", ...), exercises one part of the
// kernel through the platform's thread operations. What it saw goes into fixture_log and
// fixture_result, which the tests read by name.
#include <cstring>

#include "platform/platform.h"

#ifndef FIXTURE_NAME
#define FIXTURE_NAME "QUILLOMARET"
#endif
#ifndef FIXTURE_ATTRIBUTE
#define FIXTURE_ATTRIBUTE PSP_MODULE_KERNEL
#endif

extern "C" {

extern const SceModuleInfo module_info = {FIXTURE_ATTRIBUTE, {0, 0}, FIXTURE_NAME, 0, 0, 0, 0, 0};

int fixture_log[256];
int fixture_log_len;
int fixture_result[64];
int fixture_starts;
char fixture_arg_seen[256];

} // extern "C"

namespace {

void note(int v) {
    if (fixture_log_len < 256) fixture_log[fixture_log_len++] = v;
}

const char* behaviour_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// priority: preemption at platform calls, strict priority, first come first served.
int low_thread(SceSize, void*) {
    note(3);
    for (int i = 0; i < 200; ++i) sceKernelGetThreadId(); // 2 ms of calls
    note(4);
    return 0;
}
int high_thread(SceSize, void* argp) {
    int which = *static_cast<int*>(argp);
    note(which);
    sceKernelDelayThread(1000);
    note(which + 4);
    return 0;
}

// idle: one sleep and one call a pass, for ever.
int idle_thread(SceSize, void*) {
    for (;;) {
        sceKernelDelayThread(50000);
        sceKernelGetThreadId();
    }
}

// busy: a polling loop.
int busy_thread(SceSize, void*) {
    for (int i = 0; i < 1000; ++i) sceKernelGetThreadId();
    note(1);
    return 0;
}

// suspend: a thread that waits, then notes when it runs again.
int waiting_thread(SceSize, void*) {
    sceKernelDelayThread(5000);
    note(1);
    return 0;
}
int quick_thread(SceSize, void*) { return 0; }
int sleeper_thread(SceSize, void*) {
    sceKernelDelayThread(100000000);
    return 0;
}

// spin: a thread that makes one call, then runs on without another, as a module's bug would.
volatile unsigned fixture_spins;
int spin_thread(SceSize, void*) {
    sceKernelDelayThread(1000);
    for (;;) fixture_spins = fixture_spins + 1;
}

// argcopy: the entry receives its own copy of the block.
const void* g_original_argp;
int arg_thread(SceSize args, void* argp) {
    fixture_result[0] = static_cast<int>(args);
    fixture_result[1] = argp != g_original_argp && argp != nullptr;
    std::memcpy(fixture_arg_seen, argp, args < 256 ? args : 256);
    return 0;
}

int create(const char* name, SceKernelThreadEntry entry, int priority) {
    return sceKernelCreateThread(name, entry, priority, 4096, 0, nullptr);
}

} // namespace

extern "C" int module_start(SceSize args, void* argp) {
    ++fixture_starts;
    const char* what = argp ? behaviour_of(static_cast<const char*>(argp)) : "";
    if (std::strcmp(what, "priority") == 0) {
        static int one = 1, two = 2;
        sceKernelStartThread(create("low", low_thread, 40), 0, nullptr);
        sceKernelStartThread(create("high1", high_thread, 20), sizeof one, &one);
        note(100);
        sceKernelStartThread(create("high2", high_thread, 20), sizeof two, &two);
        note(101);
    } else if (std::strcmp(what, "idle") == 0) {
        sceKernelStartThread(create("idle", idle_thread, 32), 0, nullptr);
    } else if (std::strcmp(what, "busy") == 0) {
        sceKernelStartThread(create("busy", busy_thread, 50), 0, nullptr);
    } else if (std::strcmp(what, "suspend") == 0) {
        int self = sceKernelGetThreadId();
        int w = create("waiting", waiting_thread, 10);
        int x = create("never-started", quick_thread, 10);
        int e = create("quick", quick_thread, 10);
        sceKernelStartThread(w, 0, nullptr); // runs at once and waits
        sceKernelStartThread(e, 0, nullptr); // runs at once and ends
        fixture_result[0] = sceKernelSuspendThread(self);
        fixture_result[1] = sceKernelResumeThread(self);
        fixture_result[2] = sceKernelSuspendThread(0x7FFFFFFF);
        fixture_result[3] = sceKernelSuspendThread(e);
        fixture_result[4] = sceKernelSuspendThread(x);
        fixture_result[5] = sceKernelResumeThread(w);
        fixture_result[6] = sceKernelSuspendThread(w); // waiting, now suspended too
        fixture_result[7] = sceKernelSuspendThread(w);
        sceKernelDelayThread(10000); // w's wait ends meanwhile; it must not run
        note(3);
        fixture_result[8] = sceKernelResumeThread(w); // w is better: it runs at once
        note(2);
        fixture_result[9] = sceKernelResumeThread(w);
        fixture_result[10] = sceKernelResumeThread(e);
        fixture_result[11] = sceKernelResumeThread(0x7FFFFFFF);
    } else if (std::strcmp(what, "idlist") == 0) {
        int ids[64];
        int count = -1;
        fixture_result[10] = create("a", quick_thread, 60);
        fixture_result[11] = create("b", quick_thread, 60);
        fixture_result[0] = sceKernelGetThreadmanIdList(1, ids, 2, &count);
        fixture_result[1] = count;
        fixture_result[2] = ids[0];
        fixture_result[3] = ids[1];
        int n = sceKernelGetThreadmanIdList(1, ids, 64, &count);
        fixture_result[4] = n;
        for (int i = 0; i < n && i < 64; ++i) note(ids[i]);
        fixture_result[5] = sceKernelGetThreadmanIdList(2, ids, 64, &count);
        fixture_result[6] = sceKernelGetThreadId();
    } else if (std::strcmp(what, "argcopy") == 0) {
        g_original_argp = argp;
        sceKernelStartThread(create("arg", arg_thread, 10), args, argp);
    } else if (std::strcmp(what, "spin") == 0) {
        sceKernelStartThread(create("spinner", spin_thread, 40), 0, nullptr);
        sceKernelStartThread(create("idle", idle_thread, 50), 0, nullptr);
    } else if (std::strcmp(what, "many") == 0) {
        // Threads made and never started until the kernel has no room; one started that ends
        // gives room for one more.
        int made = 0, refused = 0, last = 0;
        for (; made < 4000; ++made) {
            refused = create("many", quick_thread, 60);
            if (refused < 0) break;
            last = refused;
        }
        fixture_result[0] = made;
        fixture_result[1] = refused;
        fixture_result[2] = sceKernelStartThread(last, 0, nullptr);
        sceKernelDelayThread(1000); // it runs and ends
        fixture_result[3] = create("again", quick_thread, 60) > 0;
        fixture_result[4] = create("again", quick_thread, 60);
    } else if (std::strcmp(what, "teardown") == 0) {
        int s = create("sleeper", sleeper_thread, 30);
        sceKernelStartThread(s, 0, nullptr);
        int t = create("suspended", sleeper_thread, 30);
        sceKernelStartThread(t, 0, nullptr);
        sceKernelSuspendThread(t);
        create("dormant", quick_thread, 30);
    }
    return 0;
}
