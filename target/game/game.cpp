// The game of the handheld build: a user-mode program that a handheld (or an emulator of one)
// boots as the game under the plug-in. It draws the simulated game's picture (game_picture.h)
// every frame into a frame buffer of its own: bands and a square that move, the frame counter,
// and the volume label of the disc the firmware extension serves, so that a frozen game and a
// running one differ plainly and a switch of the disc shows.
//
// What it reads from the memory stick:
//   ms0:/game/settings.txt     "format N": the pixel format, 0 to 3 (3, 32-bit, when absent)
//   ms0:/extension/disc.txt    the path of the image the extension serves, then a line feed,
//                              which the extension's stand-in (target/extension/) keeps; an
//                              empty path, or no such file, is no disc
// The label is read from the served image itself: its primary volume descriptor (sector 16).
//
// Threads: the start entry sets the display up, waits until the stand-in has started the
// plug-ins (it writes disc.txt once it has, as the firmware starts them before a game), then
// starts the thread that draws, "GameMain", and sleeps. So the drawing thread is one the
// plug-in's freeze finds, as a game's threads are on the handheld.
#include <cstddef>
#include <cstdint>

#include "platform/records.h"
#include "shared/strings.h"
#include "sim/devices/game_picture.h"
#include "target/game/calls.h"

extern "C" __attribute__((section(".rodata.sceModuleInfo"))) const SceModuleInfo module_info = {
    0, {0, 1}, "QuillomaretGame", 0, 0, 0, 0, 0,
};

namespace {

constexpr char kSettings[] = "ms0:/game/settings.txt";
constexpr char kServed[] = "ms0:/extension/disc.txt";
constexpr int kReadOnly = 0x0001, kSeekSet = 0;
constexpr std::uint32_t kSectorSize = 2048, kDescriptorSector = 16;
constexpr std::uint32_t kLabelOffset = 40, kLabelMax = 32;
// The frame buffer: the start of video memory, drawn through its uncached mirror so that no
// write waits in the data cache.
void* const kFrameBufferAddress = reinterpret_cast<void*>(0x04000000);
std::uint8_t* const kFrameBuffer = reinterpret_cast<std::uint8_t*>(0x44000000);
constexpr int kBufferWidth = 512;
constexpr int kSetBufferNextFrame = 1;
constexpr SceUInt kUserThread = 0x80000000;
// How often the drawing thread looks at what is served, in frames, and how long the start
// entry waits for the stand-in before it starts the game without it.
constexpr std::uint32_t kDiscCheckFrames = 30;
constexpr int kStandInPolls = 100;
constexpr SceUInt kStandInPoll = 10000;

constexpr char kNoDisc[] = "NO DISC";
constexpr char kUnreadable[] = "UNREADABLE DISC";

std::uint32_t g_format = 3;
char g_served[256];
char g_label[kLabelMax];
std::size_t g_label_length;

void show(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) g_label[i] = text[i];
    g_label_length = n;
}

// A file's first bytes, NUL-terminated: their count, or -1 when it cannot be read.
int read_file(const char* path, char* buf, std::size_t size) {
    SceUID fd = sceIoOpen(path, kReadOnly, 0);
    if (fd < 0) return -1;
    int n = sceIoRead(fd, buf, static_cast<SceSize>(size - 1));
    sceIoClose(fd);
    if (n < 0) return -1;
    buf[n] = 0;
    return n;
}

// "format N" anywhere in the settings, N a digit 0 to 3.
void read_settings() {
    char text[256];
    int n = read_file(kSettings, text, sizeof text);
    static const char kKey[] = "format";
    for (int i = 0; i + 7 < n; ++i) {
        bool key = (i == 0 || text[i - 1] == '\n');
        for (int k = 0; key && k < 6; ++k) key = text[i + k] == kKey[k];
        if (!key || (text[i + 6] != ' ' && text[i + 6] != '\t')) continue;
        int j = i + 6;
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < n && text[j] >= '0' && text[j] <= '3' && (j + 1 == n || text[j + 1] < '0' || text[j + 1] > '9'))
            g_format = static_cast<std::uint32_t>(text[j] - '0');
    }
}

// The label of the image at `path`, from its primary volume descriptor: the volume identifier
// without the blanks and NULs that pad it.
void read_label(const char* path) {
    std::uint8_t d[kLabelOffset + kLabelMax];
    SceUID fd = sceIoOpen(path, kReadOnly, 0);
    int n = -1;
    if (fd >= 0) {
        if (sceIoLseek32(fd, static_cast<int>(kDescriptorSector * kSectorSize), kSeekSet) >= 0)
            n = sceIoRead(fd, d, sizeof d);
        sceIoClose(fd);
    }
    static const char kStandard[] = "CD001";
    bool ok = n == static_cast<int>(sizeof d) && d[0] == 1 && d[6] == 1;
    for (int i = 0; ok && i < 5; ++i) ok = d[1 + i] == kStandard[i];
    if (!ok) return show(kUnreadable, sizeof kUnreadable - 1);
    std::size_t end = kLabelMax;
    while (end > 0 && (d[kLabelOffset + end - 1] == ' ' || d[kLabelOffset + end - 1] == 0)) --end;
    show(reinterpret_cast<const char*>(d + kLabelOffset), end);
}

// What the stand-in serves now; the label read again only when the path changes. A file that
// does not end in its line feed is being written: what it said before still holds.
void refresh_disc() {
    char path[sizeof g_served];
    int n = read_file(kServed, path, sizeof path);
    if (n < 0) {
        g_served[0] = 0;
        return show(kNoDisc, sizeof kNoDisc - 1);
    }
    if (n == 0 || path[n - 1] != '\n') return;
    path[n - 1] = 0;
    bool same = true;
    for (int i = 0; same && i < n; ++i) same = path[i] == g_served[i];
    if (same && g_label_length > 0) return;
    for (int i = 0; i < n; ++i) g_served[i] = path[i];
    if (path[0] == 0) return show(kNoDisc, sizeof kNoDisc - 1);
    read_label(path);
}

int game_main(SceSize, void*) {
    // Nothing seen yet: the first frame reads what is served.
    g_served[0] = 0;
    show(kNoDisc, sizeof kNoDisc - 1);
    for (std::uint32_t frame = 0;; ++frame) {
        sceDisplayWaitVblankStart();
        if (frame % kDiscCheckFrames == 0) refresh_disc();
        char counter[6 + 11] = "FRAME ";
        const char* const end = qm::format_unsigned(counter + 6, frame, 10);
        sim::draw_game_picture(kFrameBuffer, g_format, frame, g_label, g_label_length, counter,
                               static_cast<std::size_t>(end - counter));
    }
}

} // namespace

extern "C" int module_start(SceSize, void*) {
    read_settings();
    sceDisplaySetMode(0, sim::kPictureWidth, sim::kPictureHeight);
    sceDisplaySetFrameBuf(kFrameBufferAddress, kBufferWidth, static_cast<int>(g_format), kSetBufferNextFrame);
    char probe[4];
    for (int i = 0; i < kStandInPolls && read_file(kServed, probe, sizeof probe) < 0; ++i)
        sceKernelDelayThread(kStandInPoll);
    SceUID drawer = sceKernelCreateThread("GameMain", game_main, 32, 16 * 1024, kUserThread, nullptr);
    if (drawer >= 0) sceKernelStartThread(drawer, 0, nullptr);
    for (;;) sceKernelSleepThread();
}
