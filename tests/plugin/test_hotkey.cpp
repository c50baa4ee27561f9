// The hotkey file over a fake memory stick: what the first line yields, and how it is read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module/hotkey.h"
#include "tests/fakes/plugin_state.h"

namespace {

constexpr const char* kPath = "ms0:/seplugins/quillomaret.ini";

std::uint32_t load(const std::string& content) {
    fake::fresh_load();
    fake::platform().files[kPath] = content;
    return hotkey_load(kPath);
}

struct Case {
    const char* what;
    std::string content;
    std::uint32_t mask;
};

TEST(HotkeyLoad, FirstLineNamesButtons) {
    const std::string long_line = std::string(230, ' ') + "PSP_CTRL_SELECT|PSP_CTRL_START";
    const std::vector<Case> cases = {
        {"two names, spaces round the bar", "PSP_CTRL_SELECT | PSP_CTRL_START\n", 0x000009},
        {"lower case", "psp_ctrl_select|psp_ctrl_start", 0x000009},
        {"mixed case", "Psp_Ctrl_Select|PSP_ctrl_START\n", 0x000009},
        {"space inside a name", "PSP_CTRL_ SELECT\n", 0x000001},
        {"tab before a name spoils only it", "\tPSP_CTRL_SELECT|PSP_CTRL_START\n", 0x000008},
        {"tab after a name spoils only it", "PSP_CTRL_SELECT\t|PSP_CTRL_START\n", 0x000008},
        {"extra characters", "PSP_CTRL_SELECTX|PSP_CTRL_START\n", 0x000008},
        {"cut short", "PSP_CTRL_SEL|PSP_CTRL_START\n", 0x000008},
        {"one known, one unknown", "PSP_CTRL_NOTE|PSP_CTRL_HOME\n", 0x800000},
        {"all unknown gives the default", "PSP_CTRL_HOME|FOO\n", HOTKEY_DEFAULT},
        {"CR LF as LF", "PSP_CTRL_SELECT|PSP_CTRL_START\r\n", 0x000009},
        {"CR inside the line separates", "PSP_CTRL_SELECT\rPSP_CTRL_START\n", 0x000009},
        {"empty names", "|PSP_CTRL_SELECT||PSP_CTRL_START|\n", 0x000009},
        {"a name twice counts once", "PSP_CTRL_UP|psp_ctrl_up\n", 0x000010},
        {"the second line is ignored", "PSP_CTRL_UP\nPSP_CTRL_DOWN\n", 0x000010},
        {"empty first line, valid second", "\nPSP_CTRL_UP\n", HOTKEY_DEFAULT},
        {"empty file", "", HOTKEY_DEFAULT},
        {"NUL ends the line", std::string("PSP_CTRL_UP\0|PSP_CTRL_DOWN\n", 27), 0x000010},
        {"no line feed at all", "PSP_CTRL_DISC", 0x1000000},
        {"255-byte cut drops the cut name", long_line, 0x000001},
        {"the end marker's empty name never matches", "|", HOTKEY_DEFAULT},
        {"the last table name", "PSP_CTRL_WLAN_UP", 0x040000},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.content), c.mask) << c.what;
}

TEST(HotkeyLoad, The256thByteIsDroppedNotParsed) {
    // 255 bytes end exactly after PSP_CTRL_START; the X at byte 256 would spoil it.
    const std::string head = std::string(255 - 30, ' ') + "PSP_CTRL_SELECT|PSP_CTRL_START";
    ASSERT_EQ(head.size(), 255u);
    EXPECT_EQ(load(head + "X|PSP_CTRL_UP"), 0x000009u);
}

TEST(HotkeyLoad, MissingFileGivesTheDefaultWithoutReading) {
    fake::fresh_load();
    EXPECT_EQ(hotkey_load(kPath), HOTKEY_DEFAULT);
    EXPECT_EQ(fake::platform().calls,
              (std::vector<std::string>{"sceIoOpen(ms0:/seplugins/quillomaret.ini,1,511)"}));
}

// Leaves hotkey names on the stack where hotkey_load's line lies next, so that a line the read
// did not fill would be parsed as names.
[[gnu::noinline]] void names_on_the_stack() {
    volatile char stack[4096];
    static const char names[] = "|PSP_CTRL_SELECT";
    for (std::size_t i = 0; i < sizeof stack; ++i) stack[i] = names[i % (sizeof names - 1)];
}

TEST(HotkeyLoad, FailedReadGivesTheDefault) {
    fake::fresh_load();
    fake::platform().files[kPath] = "PSP_CTRL_UP\n";
    fake::platform().read_result_override = -5;
    names_on_the_stack();
    EXPECT_EQ(hotkey_load(kPath), HOTKEY_DEFAULT) << "what the stack held is no line";
}

// A descriptor is any value from 0 up: 0 is a file like any other.
TEST(HotkeyLoad, TheFileOfDescriptorZeroIsRead) {
    fake::fresh_load();
    fake::platform().file_descriptor = 0;
    fake::platform().files[kPath] = "PSP_CTRL_UP\n";
    EXPECT_EQ(hotkey_load(kPath), static_cast<std::uint32_t>(PSP_CTRL_UP));
    EXPECT_EQ(fake::platform().calls.back(), "sceIoClose(0)");
}

TEST(HotkeyLoad, OneReadOfAtMost256BytesThenClose) {
    load("PSP_CTRL_UP\r\nPSP_CTRL_DOWN\n" + std::string(600, 'x'));
    EXPECT_EQ(fake::platform().calls,
              (std::vector<std::string>{"sceIoOpen(ms0:/seplugins/quillomaret.ini,1,511)",
                                        "sceIoRead(3,256)", "sceIoLseek(3,-243,1)",
                                        "sceIoClose(3)"}));
}

TEST(ConfigReadLine, ReadsLineByLineAndLeavesOutAloneAtTheEnd) {
    fake::fresh_load();
    fake::platform().files[kPath] = "first\r\nsecond";
    const SceUID fd = sceIoOpen(kPath, PSP_O_RDONLY, 0777);
    char out[256];
    EXPECT_EQ(config_read_line(fd, out, 256), 5);
    EXPECT_STREQ(out, "first");
    EXPECT_EQ(fake::platform().open_pos, 7u); // just after the line feed
    EXPECT_EQ(config_read_line(fd, out, 256), 6);
    EXPECT_STREQ(out, "second");
    EXPECT_EQ(config_read_line(fd, out, 256), -1);
    EXPECT_STREQ(out, "second");
}

TEST(ConfigReadLine, LineWithoutFeedKeepsSizeMinusOneAndReturnsBytesRead) {
    fake::fresh_load();
    fake::platform().files[kPath] = std::string(300, 'a');
    const SceUID fd = sceIoOpen(kPath, PSP_O_RDONLY, 0777);
    char out[256];
    EXPECT_EQ(config_read_line(fd, out, 256), 256);
    EXPECT_EQ(std::string(out), std::string(255, 'a'));
}

TEST(ConfigReadLine, NoSizeCarriesTheReadPastItsBuffer) {
    fake::fresh_load();
    fake::platform().files[kPath] = std::string(2000, 'a');
    const SceUID fd = sceIoOpen(kPath, PSP_O_RDONLY, 0777);
    std::vector<char> out(2000, '\x7f');
    EXPECT_EQ(config_read_line(fd, out.data(), 2000), 256);
    EXPECT_EQ(config_read_line(fd, out.data(), -1), -1);
    EXPECT_EQ(config_read_line(fd, out.data(), 0), -1);
    EXPECT_EQ(fake::calls_only({"sceIoRead"}), (std::vector<std::string>{"sceIoRead(3,256)"}));
}

TEST(ButtonMaskByName, WholeNamesOnly) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0},
        {"PSP_CTRL_HOME", 0},
        {"PSP_CTRL_CIRCL", 0},
        {"psp_ctrl_circle", 0x002000},
        {"CIRCLE", 0},             // the prefix kept once is still part of every name
        {"PSP_CTRL", 0},           // ends inside the prefix
        {"PSP_CTRL_", 0},          // the prefix alone: the end marker's empty name
        {"PSP_CTRL_CIRCLEX", 0},
        {"PSP_CTRL__CIRCLE", 0},
        {"XPSP_CTRL_CIRCLE", 0},
        {"PSP_CTRL_TRIANGLE", 0x001000}, // fills its entry but for the NUL
        {"PSP_CTRL_TRIANGLES", 0},
    };
    for (const auto& [name, mask] : cases) EXPECT_EQ(button_mask_by_name(name), mask) << name;
    for (int i = 0; ButtonMaskTable[i] != 0; ++i)
        EXPECT_EQ(button_mask_by_name((BUTTON_NAME_PREFIX + std::string(ButtonNameTable[i])).c_str()),
                  ButtonMaskTable[i])
            << i;
}

} // namespace
