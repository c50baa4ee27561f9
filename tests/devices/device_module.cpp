// A small module of the device tests: it presents itself like the plug-in and, by the last
// component of its start argument ("ms0:/fixture/watch", ...), uses one group of devices the
// way the plug-in relies on them. What it saw goes into fixture_log, which the tests read by
// name; the trace shows the rest.
#include <cstring>

#include "platform/platform.h"

extern "C" {

extern const SceModuleInfo module_info = {PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0};

unsigned fixture_log[4096];
int fixture_log_len;
int fixture_stop_thread;
int fixture_start_thread;
SceUID fixture_boot_threads[256]; // the threads there when the module started
int fixture_boot_count;

} // extern "C"

namespace {

void note(unsigned v) {
    if (fixture_log_len < 4096) fixture_log[fixture_log_len++] = v;
}

const char* behaviour_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Virtual time as the controller stamps its samples (low 32 bits of µs).
unsigned now_stamp() {
    SceCtrlData d;
    sceCtrlPeekBufferPositive(&d, 1);
    return d.TimeStamp;
}

SceUID* const boot_threads = fixture_boot_threads;
int& boot_count = fixture_boot_count;

void freeze(bool thaw) {
    SceUID ids[256];
    int count = 0;
    int self = sceKernelGetThreadId();
    sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, ids, 256, &count);
    for (int i = 0; i < count && i < 256; ++i) {
        bool spared = ids[i] == self;
        for (int j = 0; j < boot_count && j < 256 && !spared; ++j) spared = ids[i] == boot_threads[j];
        if (!spared) thaw ? sceKernelResumeThread(ids[i]) : sceKernelSuspendThread(ids[i]);
    }
}

// watch: samples the buttons every 50 ms and notes each change of the word with its time.
int watch_thread(SceSize, void*) {
    unsigned last = 0xFFFFFFFF;
    for (;;) {
        SceCtrlData d;
        sceCtrlPeekBufferPositive(&d, 1);
        if (d.Buttons != last) {
            note(d.TimeStamp);
            note(d.Buttons);
            last = d.Buttons;
        }
        sceKernelDelayThread(50000);
    }
}

// draw: frames of one colour each, a vertical blank apart; frame 3 is never written back.
int draw_thread(SceSize, void*) {
    for (unsigned frame = 1; frame <= 6; ++frame) {
        sceDisplayWaitVblankStart();
        note(now_stamp());
        int mode = 0, w = 0, h = 0;
        sceDisplayGetMode(&mode, &w, &h);
        void* top = nullptr;
        int width = 0, format = 0;
        sceDisplayGetFrameBuf(&top, &width, &format, mode);
        if (!top) continue;
        int bpp = format == 3 ? 4 : 2;
        auto* p = static_cast<unsigned char*>(top);
        for (int y = 0; y < 272; ++y)
            for (int x = 0; x < 480; ++x)
                for (int b = 0; b < bpp; ++b) p[(y * width + x) * bpp + b] = static_cast<unsigned char>(frame * 0x11);
        if (frame != 3) sceKernelDcacheWritebackAll();
    }
    return 0;
}

// freeze: the game frozen from 1 s to 2 s.
int freeze_thread(SceSize, void*) {
    sceKernelDelayThread(1000000);
    freeze(false);
    sceKernelDelayThread(1000000);
    freeze(true);
    return 0;
}

int mode_of(const ExtensionConfig& c) {
    int magic = c.magic;
    int mode = magic < 0x4745455B ? c.umd_mode_word : c.umd_mode_short;
    if (magic >= 0x47454558) ++mode;
    return mode;
}

void umd_request(const char* device) {
    UmdDevctlRequest req{};
    req.word[2] = 0x01FFFFFF;
    req.word[4] = 2048;
    static char out[4096];
    sceIoDevctl(device, UMD_DEVCTL_REMOUNT, &req, sizeof req, out, sizeof out);
}

// switch: at 1 s, the disc switch to ms0:/ISO/b.iso in the extension's mode.
int switch_thread(SceSize, void*) {
    static ExtensionConfig config;
    sctrlSEGetConfig(&config);
    int mode = mode_of(config);
    sceKernelDelayThread(1000000);
    char path[] = "ms0:/ISO/b.iso";
    sctrlSEUmountUmd();
    sctrlSESetDiscOut(1);
    sceUmdSetDriveStatus(PSP_UMD_NOT_PRESENT);
    switch (mode) {
    case 0: sctrlSEMountUmdFromFile(path, 0, 0); extension_set_image_path(path); break;
    case 1: sctrlSEMountUmdFromFile(path, 1, 1); extension_set_image_path(path); break;
    case 2: extension_set_image_path(path); umd_request("UMD:"); break;
    case 3: {
        extension_set_image_path(path);
        std::uint32_t clock = 0;
        sceSysconReadClock(&clock);
        sceSysconWriteAlarm(clock + 2);
        scePowerRequestSuspend();
        break;
    }
    case 4: extension_set_image_path(path); umd_request("umd:"); break;
    default: break;
    }
    const char* reported = extension_get_image_path();
    note(reported && std::strcmp(reported, path) == 0);
    return 0;
}

// sleep: clock, then a sleep (the scenario sets the alarm), then the clock again, twice.
int sleep_thread(SceSize, void*) {
    for (int i = 0; i < 2; ++i) {
        sceKernelDelayThread(500000);
        std::uint32_t before = 0, after = 0;
        sceSysconReadClock(&before);
        note(now_stamp());
        scePowerRequestSuspend();
        note(now_stamp());
        sceSysconReadClock(&after);
        note(before);
        note(after);
    }
    return 0;
}

// calls: one call of each kind every 100 ms, noting what each returned and wrote.
int calls_thread(SceSize, void*) {
    for (;;) {
        std::uint32_t word = 0x5A5A5A5A;
        note(static_cast<unsigned>(sceSysconReadAlarm(&word)));
        note(word);
        const char* p = extension_get_image_path();
        note(p != nullptr);
        SceOff off = sceIoLseek(-1, 0, 0);
        note(static_cast<unsigned>(off));
        note(static_cast<unsigned>(off >> 32));
        sceKernelDelayThread(100000);
    }
}

} // namespace

extern "C" int module_start(SceSize, void* argp) {
    fixture_start_thread = sceKernelGetThreadId();
    boot_count = 0;
    sceKernelGetThreadmanIdList(SCE_KERNEL_TMID_Thread, boot_threads, 256, &boot_count);
    const char* what = argp ? behaviour_of(static_cast<const char*>(argp)) : "";
    SceKernelThreadEntry entry = nullptr;
    if (std::strcmp(what, "watch") == 0) entry = watch_thread;
    else if (std::strcmp(what, "draw") == 0) entry = draw_thread;
    else if (std::strcmp(what, "freeze") == 0) entry = freeze_thread;
    else if (std::strcmp(what, "switch") == 0) entry = switch_thread;
    else if (std::strcmp(what, "sleep") == 0) entry = sleep_thread;
    else if (std::strcmp(what, "calls") == 0) entry = calls_thread;
    if (entry) sceKernelStartThread(sceKernelCreateThread("probe", entry, 30, 16384, 0, nullptr), 0, nullptr);
    return 0;
}

extern "C" int module_stop(void) {
    fixture_stop_thread = sceKernelGetThreadId();
    return 7;
}
