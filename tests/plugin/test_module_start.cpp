// Module start and the watcher over the fake platform: the mode derivation, the order of
// start-up, the configuration path, and the poll loop's pacing, hotkey test and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "module/hotkey.h"
#include "tests/fakes/plugin_state.h"

namespace {

using Calls = std::vector<std::string>;

struct ModeCase {
    std::uint32_t magic;
    std::int16_t short_mode;
    std::int32_t word_mode;
    std::int32_t umd_mode;
};

TEST(ModuleStart, DerivesTheModeFromTheRecord) {
    const std::vector<ModeCase> cases = {
        {0x00000000, 7, 0, 0},
        {0x47454557, 7, 3, 3},            // just below the first threshold: word 28 as is
        {0x47454558, 7, 0, 1},            // from here on plus one
        {0x4745455A, 7, 2, 3},
        {0x4745455B, -1, 9, 0},           // 16-bit field, sign-extended, plus one
        {0x4745455B, 3, 9, 4},
        {0x7FFFFFFF, 0x7FFF, 9, 0x8000},
        {0x80000000, 5, 2, 2},            // top bit set: below both thresholds
        {0xFFFFFFFF, 5, -4, -4},
        {0x47454558, 7, std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::min()}, // wraps, no overflow
    };
    for (const ModeCase& c : cases) {
        fake::fresh_load();
        fake::platform().config.magic = static_cast<std::int32_t>(c.magic);
        fake::platform().config.umd_mode_short = c.short_mode;
        fake::platform().config.umd_mode_word = c.word_mode;
        EXPECT_EQ(module_start(0, nullptr), 0);
        EXPECT_EQ(magic, static_cast<std::int32_t>(c.magic)) << std::hex << c.magic;
        EXPECT_EQ(umd_mode, c.umd_mode) << std::hex << c.magic;
    }
}

TEST(ModuleStart, SnapshotThenRecordThenWatcherWithTheStartArguments) {
    fake::fresh_load();
    fake::platform().threads = {1, 2, 3};
    stop_flag = 1;
    std::int32_t stop_flag_at_create = -1;
    fake::platform().on_call = [&](const std::string& call) {
        if (fake::call_name(call) == "sceKernelCreateThread") stop_flag_at_create = stop_flag;
    };
    char path[] = "ms0:/seplugins/quillomaret.prx";
    EXPECT_EQ(module_start(sizeof path, path), 0);
    EXPECT_EQ(fake::platform().calls,
              (Calls{"sceKernelGetThreadmanIdList(1,256)", "sctrlSEGetConfig()",
                     "sceKernelCreateThread(QUILLOMARET,32,8192,0,null)",
                     "sceKernelStartThread(200,31,ms0:/seplugins/quillomaret.prx)"}));
    EXPECT_EQ(stop_flag_at_create, 0);
    EXPECT_EQ(BootThreadList.count, 3);
    EXPECT_EQ(BootThreadList.ids[2], 3);
}

TEST(ModuleStart, FailedThreadCreationStaysResidentWithoutWatcher) {
    fake::fresh_load();
    fake::platform().create_result = static_cast<SceUID>(0x80020190);
    EXPECT_EQ(module_start(0, nullptr), 0);
    EXPECT_TRUE(fake::calls_only({"sceKernelStartThread"}).empty());
}

TEST(ModuleStop, SetsTheFlagAndReturns) {
    fake::fresh_load();
    EXPECT_EQ(module_stop(), 0);
    EXPECT_EQ(stop_flag, 1);
    EXPECT_TRUE(fake::platform().calls.empty());
}

// Runs the watcher on the test's thread until the hook stops it.
void run_watcher(const char* module_path, std::size_t args) {
    std::vector<char> block(module_path, module_path + args);
    watcher_thread(static_cast<SceSize>(args), block.empty() ? nullptr : block.data());
}

// Stops the watcher at its n-th poll sleep (so it makes n - 1 passes and one more sample).
void stop_at_sleep(int n) {
    auto sleeps = std::make_shared<int>(0);
    fake::platform().on_call = [sleeps, n](const std::string& call) {
        if (call == "sceKernelDelayThread(50000)" && ++*sleeps == n) stop_flag = 1;
    };
}

TEST(Watcher, StopAlreadySetTakesNoSample) {
    fake::fresh_load();
    stop_flag = 1;
    const char path[] = "ms0:/plugins/tool.prx";
    run_watcher(path, sizeof path);
    EXPECT_EQ(fake::platform().calls,
              (Calls{"font_load(embedded_font,null)", "sceIoOpen(ms0:/plugins/quillomaret.ini,1,511)",
                     "font_unload()"}));
}

TEST(Watcher, OneSampleAfterEachSleepAndTheDiscBitInverted) {
    fake::fresh_load();
    fake::platform().buttons = {{PSP_CTRL_LTRIGGER | PSP_CTRL_DISC, 1}, {PSP_CTRL_UP, 1}};
    stop_at_sleep(2);
    const char path[] = "ms0:/plugins/tool.prx";
    run_watcher(path, sizeof path);
    EXPECT_EQ(fake::calls_without({"sceIoOpen", "font_load", "font_unload"}),
              (Calls{"sceKernelDelayThread(50000)", "sceCtrlPeekBufferPositive(1)=0x1000100",
                     "sceKernelDelayThread(50000)", "sceCtrlPeekBufferPositive(1)=0x10"}));
    EXPECT_EQ(button_record.Buttons, PSP_CTRL_UP | PSP_CTRL_DISC);
}

// The calls the watcher made to sample and those that show the menu opened.
Calls polls_and_openings() {
    Calls out;
    for (const std::string& c :
         fake::calls_only({"sceKernelDelayThread", "extension_get_image_path"}))
        out.push_back(c);
    return out;
}

TEST(Watcher, DefaultHotkeyOpensTheMenuWhenAllItsButtonsAreHeld) {
    const std::uint32_t hotkey = PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE;
    struct Case {
        const char* what;
        std::uint32_t sample;
        bool opens;
    } cases[] = {
        {"L + R + NOTE", hotkey, true},
        {"with other buttons too", hotkey | PSP_CTRL_CROSS | PSP_CTRL_VOLUP, true},
        {"L and R only", PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER, false},
        {"NOTE only", PSP_CTRL_NOTE, false},
    };
    for (const Case& c : cases) {
        fake::fresh_load();
        // The sample, then (should the menu open) its release and a CROSS to close it.
        fake::platform().buttons = {{c.sample, 1}, {0, 1}, {PSP_CTRL_CROSS, 1}};
        stop_at_sleep(2);
        run_watcher("", 0); // no start argument: the default hotkey
        EXPECT_EQ(!fake::calls_only({"extension_get_image_path"}).empty(), c.opens) << c.what;
    }
}

TEST(Watcher, DiscHotkeyMatchesOnlyWhileNoDiscIsPresent) {
    fake::fresh_load();
    fake::platform().files["ms0:/p/quillomaret.ini"] = "PSP_CTRL_DISC\n";
    // Disc present (the platform sets the bit), then taken out, then the menu is closed.
    fake::platform().buttons = {{PSP_CTRL_DISC, 1}, {0, 1}, {PSP_CTRL_CROSS, 1}, {0, 1}};
    fake::platform().buttons_after = PSP_CTRL_DISC; // and put back in
    stop_at_sleep(3);
    const char path[] = "ms0:/p/m.prx";
    run_watcher(path, sizeof path);
    EXPECT_EQ(polls_and_openings(),
              (Calls{"sceKernelDelayThread(50000)", "sceKernelDelayThread(50000)",
                     "extension_get_image_path()", "sceKernelDelayThread(3000000)",
                     "sceKernelDelayThread(50000)"}));
}

TEST(Watcher, StopWhileTheMenuIsOpenEndsAfterTheMenuWithoutAnotherSample) {
    fake::fresh_load();
    fake::platform().buttons = {{0x800300, 1}, {0, 1}, {PSP_CTRL_CROSS, 1}};
    fake::platform().on_call = [](const std::string& call) {
        if (call == "extension_get_image_path()") module_stop();
    };
    run_watcher("", 0);
    const Calls calls = fake::platform().calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], "sceKernelDelayThread(3000000)");
    EXPECT_EQ(calls[calls.size() - 2], "sceSysconWriteAlarm(0)");
    EXPECT_EQ(calls.back(), "font_unload()");
}

TEST(Watcher, HotkeyStillHeldAfterTheMenuOpensItAgainAfterOneSleep) {
    fake::fresh_load();
    fake::platform().files["ms0:/p/quillomaret.ini"] = "PSP_CTRL_VOLUP";
    // VOLUP is outside the menu's buttons, so the menu never waits for its release.
    fake::platform().buttons = {{PSP_CTRL_VOLUP, 1}, {PSP_CTRL_CROSS | PSP_CTRL_VOLUP, 1},
                                {PSP_CTRL_VOLUP, 2}, {PSP_CTRL_CROSS, 1}};
    stop_at_sleep(3);
    const char path[] = "ms0:/p/m.prx";
    run_watcher(path, sizeof path);
    EXPECT_EQ(polls_and_openings(),
              (Calls{"sceKernelDelayThread(50000)", "extension_get_image_path()",
                     "sceKernelDelayThread(3000000)", "sceKernelDelayThread(50000)",
                     "extension_get_image_path()", "sceKernelDelayThread(3000000)",
                     "sceKernelDelayThread(50000)"}));
}

TEST(Watcher, ConfigurationPathFromTheStartArgument) {
    const std::string dir_fits(256 - 17, 'd'); // with "/quillomaret.ini" and the NUL: 256
    struct Case {
        const char* what;
        std::string block; // the start argument block, byte for byte
        std::size_t args;
        std::string opened; // "" when no file may be opened
    } cases[] = {
        {"module in a directory", std::string("ms0:/plugins/tool.prx\0", 22), 22,
         "ms0:/plugins/quillomaret.ini"},
        {"args larger than the path", std::string("ms0:/a/b.prx\0junk", 17), 17,
         "ms0:/a/quillomaret.ini"},
        {"module at the root of the path", std::string("/m.prx\0", 7), 7, "/quillomaret.ini"},
        {"no block", "", 0, ""},
        {"no NUL within args", "ms0:/plugins/tool.prx", 21, ""},
        {"no '/'", std::string("tool.prx\0", 9), 9, ""},
        {"directory just fits", dir_fits + "/m.prx" + std::string(1, '\0'), 239 + 7,
         dir_fits + "/quillomaret.ini"},
        {"directory one byte too long", dir_fits + "d/m.prx" + std::string(1, '\0'), 240 + 7,
         ""},
    };
    for (const Case& c : cases) {
        fake::fresh_load();
        stop_flag = 1;
        std::vector<char> block(c.block.begin(), c.block.end());
        watcher_thread(static_cast<SceSize>(c.args), block.empty() ? nullptr : block.data());
        const Calls opens = fake::calls_only({"sceIoOpen"});
        if (c.opened.empty())
            EXPECT_TRUE(opens.empty()) << c.what;
        else
            EXPECT_EQ(opens, (Calls{"sceIoOpen(" + c.opened + ",1,511)"})) << c.what;
        // The watcher loads its font whatever the argument.
        EXPECT_EQ(fake::platform().calls.front(), "font_load(embedded_font,null)") << c.what;
    }
}

TEST(Watcher, NullBlockWithNonZeroSizeCountsAsMissing) {
    fake::fresh_load();
    stop_flag = 1;
    watcher_thread(40, nullptr);
    EXPECT_TRUE(fake::calls_only({"sceIoOpen"}).empty());
}

} // namespace
