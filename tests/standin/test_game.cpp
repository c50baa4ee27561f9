// The game of the handheld build, run on the host over a memory stick, a display and threads of
// this file's own: its pixel format, the wait for the extension's stand-in, and the picture it
// draws, which is the simulated game's for the label of the disc the stand-in serves.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/game_picture.h"
#include "sim/devices/iso9660.h"
#include "target/game/calls.h"
#include "tests/standin/stick_files.h"

extern "C" int module_start(SceSize args, void* argp);

namespace {

const std::string kSettings = "ms0:/game/settings.txt", kServed = "ms0:/extension/disc.txt";
constexpr std::size_t kBufferBytes = 512 * 272 * 4;

// Ends a run of the game's code, which never returns on its own.
struct Stop {};

struct Handheld : StickFiles {
    int mode = -1, width = 0, height = 0;
    std::uintptr_t frame_buffer = 0;
    int buffer_width = 0, format = -1;
    int delays = 0;
    std::function<void(int)> on_delay; // with the number of the delay
    SceKernelThreadEntry entry = nullptr;
    std::string thread_name;
    int priority = 0, delays_before_thread = -1;
    int vblanks = 0, vblank_limit = 0;
    std::function<void(int)> on_vblank; // with the number of the vertical blank
} g;

// The video memory the game draws into, through its uncached mirror, at its own address.
std::uint8_t* video() {
    static std::uint8_t* const v = [] {
        void* want = reinterpret_cast<void*>(0x44000000);
        void* p = mmap(want, kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != want) throw std::runtime_error("cannot map video memory at 0x44000000");
        return static_cast<std::uint8_t*>(p);
    }();
    return v;
}

} // namespace

extern "C" {

SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int priority, int, SceUInt,
                             SceKernelThreadOptParam*) {
    g.thread_name = name;
    g.entry = entry;
    g.priority = priority;
    g.delays_before_thread = g.delays;
    return 0x1234;
}
int sceKernelStartThread(SceUID, SceSize, void*) { return 0; }
int sceKernelDelayThread(SceUInt) {
    ++g.delays;
    if (g.on_delay) g.on_delay(g.delays);
    return 0;
}
int sceKernelSleepThread(void) { throw Stop{}; }

int sceDisplaySetMode(int mode, int width, int height) {
    g.mode = mode;
    g.width = width;
    g.height = height;
    return 0;
}
int sceDisplaySetFrameBuf(void* top, int bufferwidth, int pixelformat, int) {
    g.frame_buffer = reinterpret_cast<std::uintptr_t>(top);
    g.buffer_width = bufferwidth;
    g.format = pixelformat;
    return 0;
}
int sceDisplayWaitVblankStart(void) {
    if (g.vblanks == g.vblank_limit) throw Stop{};
    if (g.on_vblank) g.on_vblank(g.vblanks);
    ++g.vblanks;
    return 0;
}

SceUID sceIoOpen(const char* file, int flags, SceMode) { return g.open_file(file, flags); }
int sceIoRead(SceUID fd, void* data, SceSize size) { return g.read(fd, data, size); }
int sceIoLseek32(SceUID fd, int offset, int whence) {
    if (whence != 0) return -1;
    g.open.at(fd).pos = static_cast<std::size_t>(offset);
    return offset;
}
int sceIoClose(SceUID fd) { return g.close(fd); }

} // extern "C"

namespace {

std::string iso(const std::string& label) {
    std::string error;
    std::vector<std::uint8_t> bytes = sim::iso9660_image(label, 0, error);
    EXPECT_TRUE(error.empty()) << error;
    return std::string(bytes.begin(), bytes.end());
}

// Starts the game on a stick of `files`: its start entry until it sleeps.
void start(std::map<std::string, std::string> files, std::function<void(int)> on_delay = nullptr) {
    g = Handheld{};
    g.files = std::move(files);
    g.on_delay = std::move(on_delay);
    std::memset(video(), 0, kBufferBytes);
    EXPECT_THROW(module_start(0, nullptr), Stop);
}

// Runs the drawing thread for `frames` frames.
void draw_frames(int frames, std::function<void(int)> on_vblank = nullptr) {
    ASSERT_NE(g.entry, nullptr);
    g.vblank_limit = g.vblanks + frames;
    g.on_vblank = std::move(on_vblank);
    EXPECT_THROW(g.entry(0, nullptr), Stop);
}

// The simulated game's picture of frame `frame` with `label`.
std::vector<std::uint8_t> picture(std::uint32_t format, std::uint32_t frame, const std::string& label) {
    std::vector<std::uint8_t> fb(kBufferBytes, 0);
    const std::string counter = "FRAME " + std::to_string(frame);
    sim::draw_game_picture(fb.data(), format, frame, label.data(), label.size(), counter.data(), counter.size());
    return fb;
}

bool shows(std::uint32_t format, std::uint32_t frame, const std::string& label) {
    const std::vector<std::uint8_t> want = picture(format, frame, label);
    return std::memcmp(video(), want.data(), kBufferBytes) == 0;
}

// The display as the setting says, in every format: 3 when the setting is absent or wrong.
TEST(Game, SetsTheFrameBufferInTheFormatOfItsSetting) {
    const std::pair<const char*, int> cases[] = {
        {nullptr, 3}, {"format 0\n", 0}, {"format 1", 1}, {"# the 16-bit one\r\nformat\t2\r\n", 2},
        {"format 3\n", 3}, {"format 4\n", 3}, {"format 10\n", 3}, {"formats 1\n", 3}, {" format 1\n", 3},
    };
    for (const auto& [settings, format] : cases) {
        std::map<std::string, std::string> files = {{kServed, "\n"}};
        if (settings) files[kSettings] = settings;
        start(files);
        EXPECT_EQ(g.format, format) << (settings ? settings : "(none)");
        EXPECT_EQ(g.frame_buffer, 0x04000000u);
        EXPECT_EQ(g.buffer_width, 512);
        EXPECT_EQ(g.mode, 0);
        EXPECT_EQ(g.width, 480);
        EXPECT_EQ(g.height, 272);
        EXPECT_EQ(g.thread_name, "GameMain");
        EXPECT_EQ(g.priority, 32);
    }
}

// "GameMain" is made only once the stand-in has written disc.txt (after it started the
// plug-ins), or after a second without it.
TEST(Game, StartsDrawingOnceTheStandInIsReady) {
    start({}, [](int delay) {
        if (delay == 7) g.files[kServed] = "\n";
    });
    EXPECT_EQ(g.delays_before_thread, 7);
    start({});
    EXPECT_EQ(g.delays_before_thread, 100);
    ASSERT_NE(g.entry, nullptr);
}

// Every frame the simulated game's picture, its counter from 0; the label of the image the
// stand-in serves, read again when disc.txt names another one (it looks every 30 frames).
TEST(Game, DrawsTheSimulatedGamesPictureOfTheDiscServed) {
    for (std::uint32_t format : {0u, 3u}) {
        start({{kSettings, "format " + std::to_string(format) + "\n"},
               {kServed, "ms0:/ISO/a.iso\n"},
               {"ms0:/ISO/a.iso", iso("DISC_A")},
               {"ms0:/ISO/b.iso", iso("DISC_B")}});
        draw_frames(1);
        EXPECT_TRUE(shows(format, 0, "DISC_A")) << format;
        draw_frames(5);
        EXPECT_TRUE(shows(format, 4, "DISC_A")) << format;
        g.vblanks = 0;
        draw_frames(61, [](int vblank) {
            if (vblank == 10) g.files[kServed] = "ms0:/ISO/b.iso\n";
        });
        EXPECT_TRUE(shows(format, 60, "DISC_B")) << format;
    }
}

// What it shows in place of a label: none served, an image it cannot read as one, and a
// disc.txt caught being written, which leaves the label as it was.
TEST(Game, ShowsWhenThereIsNoLabel) {
    const struct {
        const char* what;
        std::string served;
        std::string image;
        std::string shown;
    } cases[] = {
        {"no disc served", "\n", "", "NO DISC"},
        {"no such image", "ms0:/ISO/gone.iso\n", "", "UNREADABLE DISC"},
        {"not ISO 9660", "ms0:/ISO/a.iso\n", std::string(40000, 'x'), "UNREADABLE DISC"},
        {"cut before its descriptor", "ms0:/ISO/a.iso\n", iso("DISC_A").substr(0, 32768 + 50), "UNREADABLE DISC"},
        {"a label of blanks", "ms0:/ISO/a.iso\n", "", ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> files = {{kServed, c.served}};
        if (!c.image.empty()) files["ms0:/ISO/a.iso"] = c.image;
        if (std::string(c.what) == "a label of blanks") {
            std::string blank = iso("X");
            blank[32768 + 40] = ' ';
            files["ms0:/ISO/a.iso"] = blank;
        }
        start(files);
        draw_frames(1);
        EXPECT_TRUE(shows(3, 0, c.shown)) << c.what;
    }
    start({{kServed, "ms0:/ISO/a.iso\n"}, {"ms0:/ISO/a.iso", iso("DISC_A")}});
    draw_frames(31, [](int vblank) {
        if (vblank == 5) g.files[kServed] = "ms0:/ISO/b.is";
    });
    EXPECT_TRUE(shows(3, 30, "DISC_A"));
    g.files.erase(kServed);
    g.vblanks = 0;
    draw_frames(31);
    EXPECT_TRUE(shows(3, 30, "NO DISC"));
}

} // namespace
