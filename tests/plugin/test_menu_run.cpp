// The menu loop over the fake platform with scripted buttons: the whole order of calls of an
// opening, the step rule, what closes the menu, and the paths it cannot list.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"

namespace {

using Calls = std::vector<std::string>;

constexpr std::uint32_t kFile = FIO_SO_IFREG;
constexpr std::uint32_t kHotkey = PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE;

// A booted module (snapshot: thread 1) whose watcher (100) has just seen the hotkey; the game
// runs thread 7; the extension serves ms0:/ISO/b.iso from a directory of three images.
void opened_with_hotkey(std::vector<fake::ButtonStep> buttons, std::int32_t mode = 0) {
    fake::fresh_load();
    fake::platform().threads = {1};
    threads_snapshot();
    fake::platform().threads = {1, 100, 7};
    fake::platform().image_path = "ms0:/ISO/b.iso";
    fake::platform().dirs["ms0:/ISO/"] = {{"a.iso", kFile}, {"b.iso", kFile}, {"c.iso", kFile}};
    fake::platform().alarm = 77;
    fake::platform().clock = 500;
    fake::platform().buttons = std::move(buttons);
    button_record.Buttons = kHotkey;
    umd_mode = mode;
    fake::platform().calls.clear();
}

Calls calls_without_text() { return fake::calls_without({"text_draw"}); }

std::string peek(std::uint32_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "sceCtrlPeekBufferPositive(1)=0x%x", v);
    return b;
}

Calls concat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Calls kDraw = {"sceDisplayWaitVblankStart()", "sceKernelDcacheWritebackAll()"};
const Calls kFreeze = {"sceKernelGetThreadId()", "sceKernelGetThreadmanIdList(1,256)",
                       "sceKernelSuspendThread(7)"};
const Calls kThaw = {"sceKernelGetThreadId()", "sceKernelGetThreadmanIdList(1,256)",
                     "sceKernelResumeThread(7)"};
const Calls kGather = {"sceSysconReadAlarm()", "extension_get_image_path()",
                       "sceIoDopen(ms0:/ISO/)", "sceIoDread(4)", "sceIoDread(4)", "sceIoDread(4)",
                       "sceIoDread(4)", "sceIoDclose(4)"};

TEST(MenuRun, WholeRoadOfAnOpeningWithAStepAndASwitch) {
    opened_with_hotkey({{kHotkey, 2}, {0, 1},     // the hotkey let go
                        {0, 1},                   // a pass with nothing held
                        {PSP_CTRL_RIGHT, 2}, {0, 1}, // RIGHT, held over one release read
                        {PSP_CTRL_CIRCLE, 1}, {0, 1}});
    menu_run();
    const Calls expected = concat({
        {peek(kHotkey), peek(kHotkey), peek(0)},
        kGather,
        kFreeze,
        {peek(0)}, kDraw,
        {peek(PSP_CTRL_RIGHT), peek(PSP_CTRL_RIGHT), peek(0)}, kDraw,
        {peek(PSP_CTRL_CIRCLE), peek(0)},
        kThaw,
        {"sctrlSEUmountUmd()", "sctrlSESetDiscOut(1)", "sceUmdSetDriveStatus(1)",
         "sctrlSEMountUmdFromFile(ms0:/ISO/c.iso,0,0)",
         "extension_set_image_path(ms0:/ISO/c.iso)"},
        kFreeze,
        kDraw,
        kThaw,
        {"sceKernelDelayThread(3000000)", "sceSysconWriteAlarm(77)"},
    });
    EXPECT_EQ(calls_without_text(), expected);
    EXPECT_STREQ(current_image_path, "ms0:/ISO/b.iso");
    EXPECT_STREQ(image_dir, "ms0:/ISO/");
    EXPECT_EQ(image_dir_len, 9);
}

TEST(MenuRun, SleepModeSwitchStillRestoresTheSavedAlarmLast) {
    opened_with_hotkey({{0, 1}, {PSP_CTRL_RIGHT, 1}, {0, 1}, {PSP_CTRL_CIRCLE, 1}, {0, 1}}, 3);
    menu_run();
    EXPECT_EQ(fake::calls_only({"sceSysconWriteAlarm", "scePowerRequestSuspend"}),
              (Calls{"sceSysconWriteAlarm(502)", "scePowerRequestSuspend()",
                     "sceSysconWriteAlarm(77)"}));
    EXPECT_EQ(fake::platform().calls.back(), "sceSysconWriteAlarm(77)");
}

// The closing road that every close without a switch takes, after the last pass's button.
Calls closing_without_switch(std::uint32_t button) {
    return concat({{peek(button), peek(0)}, kDraw, kThaw,
                   {"sceKernelDelayThread(3000000)", "sceSysconWriteAlarm(77)"}});
}

TEST(MenuRun, ClosesWithoutASwitch) {
    struct Case {
        const char* what;
        std::vector<fake::DirEntry> listing;
        std::uint32_t button;
    } cases[] = {
        {"CROSS", {{"a.iso", kFile}, {"b.iso", kFile}}, PSP_CTRL_CROSS},
        {"CIRCLE on the mounted name in other case", {{"a.iso", kFile}, {"B.ISO", kFile}},
         PSP_CTRL_CIRCLE},
        {"CIRCLE on an empty list", {}, PSP_CTRL_CIRCLE},
    };
    for (const Case& c : cases) {
        opened_with_hotkey({{0, 1}, {c.button, 1}, {0, 1}});
        fake::platform().dirs["ms0:/ISO/"] = c.listing;
        menu_run();
        const Calls calls = calls_without_text();
        EXPECT_TRUE(fake::calls_only({"sctrlSEUmountUmd", "sceUmdSetDriveStatus"}).empty())
            << c.what;
        const Calls tail(calls.end() - closing_without_switch(c.button).size(), calls.end());
        EXPECT_EQ(tail, closing_without_switch(c.button)) << c.what;
    }
}

TEST(MenuRun, StepRuleAndExactButtonValues) {
    using Steps = std::vector<std::uint32_t>;
    struct Case {
        const char* what;
        std::vector<fake::DirEntry> listing;
        Steps presses;
        std::int32_t selected;
    } three = {"", {{"a.iso", kFile}, {"b.iso", kFile}, {"c.iso", kFile}}, {}, 0};
    const Case cases[] = {
        {"right from the mounted one", three.listing, {PSP_CTRL_RIGHT}, 2},
        {"right wraps to the first", three.listing, {PSP_CTRL_RIGHT, PSP_CTRL_RTRIGGER}, 0},
        {"left, then wraps to the last", three.listing,
         {PSP_CTRL_LEFT, PSP_CTRL_LTRIGGER}, 2},
        {"combinations do nothing", three.listing,
         {PSP_CTRL_RIGHT | PSP_CTRL_LEFT, PSP_CTRL_RIGHT | PSP_CTRL_CIRCLE,
          PSP_CTRL_CIRCLE | PSP_CTRL_CROSS, PSP_CTRL_TRIANGLE},
         1},
        {"buttons outside the menu's do not spoil a step", three.listing,
         {PSP_CTRL_RIGHT | PSP_CTRL_VOLUP | PSP_CTRL_DISC}, 2},
        {"one name keeps index 0", {{"b.iso", kFile}}, {PSP_CTRL_RIGHT, PSP_CTRL_LEFT}, 0},
        {"an empty list keeps index 0", {}, {PSP_CTRL_LEFT, PSP_CTRL_RIGHT, PSP_CTRL_LEFT}, 0},
    };
    for (const Case& c : cases) {
        std::vector<fake::ButtonStep> script = {{0, 1}};
        for (std::uint32_t p : c.presses) script.insert(script.end(), {{p, 3}, {0, 1}});
        script.insert(script.end(), {{PSP_CTRL_CROSS, 1}, {0, 1}});
        opened_with_hotkey(script);
        fake::platform().dirs["ms0:/ISO/"] = c.listing;
        menu_run();
        EXPECT_EQ(selected_index, c.selected) << c.what;
        EXPECT_EQ(fake::calls_only({"sctrlSEUmountUmd"}).size(), 0u) << c.what;
    }
}

TEST(MenuRun, HotkeyOutsideTheMenuButtonsIsNotWaitedFor) {
    opened_with_hotkey({{PSP_CTRL_CROSS, 1}, {0, 1}});
    button_record.Buttons = PSP_CTRL_SCREEN;
    menu_run();
    EXPECT_EQ(fake::platform().calls.front(), "sceSysconReadAlarm()");
}

TEST(MenuRun, PathsThatCannotBeListed) {
    const std::string long_path = "ms0:/ISO/" + std::string(300, 'x') + ".iso";
    struct Case {
        const char* what;
        std::optional<std::uintptr_t> value; // handed back in place of the path
        std::string path;
        std::string current; // as kept
        std::int32_t dir_len;
    } cases[] = {
        {"no path at all", 0, "", "", 0},
        // An extension that lacks the operation: its error code, which is no address of the
        // handheld's memory, is no path either, and nothing is read there.
        {"an error code in its place", 0x8002013A, "", "", 0},
        {"a value outside the handheld's memory", 0x0C000000, "", "", 0},
        {"empty path", std::nullopt, "", "", 0},
        {"no '/'", std::nullopt, "game.iso", "game.iso", 0},
        {"256 bytes or more", std::nullopt, long_path, long_path.substr(0, 255), 9},
    };
    for (const Case& c : cases) {
        opened_with_hotkey({{0, 1}, {PSP_CTRL_CIRCLE, 1}, {0, 1}});
        fake::platform().image_path = c.path;
        fake::platform().image_path_value = c.value;
        menu_run();
        EXPECT_EQ(std::string(current_image_path), c.current) << c.what;
        EXPECT_EQ(image_dir_len, c.dir_len) << c.what;
        EXPECT_EQ(std::string(image_dir), c.current.substr(0, c.dir_len)) << c.what;
        EXPECT_EQ(image_count, 0) << c.what;
        EXPECT_TRUE(fake::calls_only({"sceIoDopen", "sctrlSEUmountUmd"}).empty()) << c.what;
    }
}

TEST(MenuRun, FailedAlarmReadSavesZero) {
    opened_with_hotkey({{0, 1}, {PSP_CTRL_CROSS, 1}, {0, 1}});
    // The alarm set stays unread: what the menu puts back is what a failed read leaves, 0.
    fake::platform().alarm = 77;
    fake::platform().alarm_read_result = static_cast<int>(0x80000103);
    menu_run();
    EXPECT_EQ(fake::platform().calls.back(), "sceSysconWriteAlarm(0)");
}

TEST(MenuRun, SlotsOfAnEarlierOpeningAreNeverShown) {
    // The earlier opening listed three names; this one lists none, so line 8 is empty.
    opened_with_hotkey({{0, 1}, {PSP_CTRL_RIGHT, 1}, {0, 1}, {PSP_CTRL_CROSS, 1}, {0, 1}});
    std::strcpy(ImageList[0], "stale.iso");
    fake::platform().dirs.clear();
    menu_run();
    for (const std::string& c : fake::calls_only({"text_draw"}))
        EXPECT_EQ(c.find("stale"), std::string::npos) << c;
}

} // namespace
