// The platform's button masks, in the layout of the button word of SceCtrlData
// (a set bit is a held button).
#pragma once

#include <cstdint>

enum : std::uint32_t {
    PSP_CTRL_SELECT = 0x000001,
    PSP_CTRL_START = 0x000008,
    PSP_CTRL_UP = 0x000010,
    PSP_CTRL_RIGHT = 0x000020,
    PSP_CTRL_DOWN = 0x000040,
    PSP_CTRL_LEFT = 0x000080,
    PSP_CTRL_LTRIGGER = 0x000100,
    PSP_CTRL_RTRIGGER = 0x000200,
    PSP_CTRL_TRIANGLE = 0x001000,
    PSP_CTRL_CIRCLE = 0x002000,
    PSP_CTRL_CROSS = 0x004000,
    PSP_CTRL_SQUARE = 0x008000,
    PSP_CTRL_HOME = 0x010000,
    PSP_CTRL_HOLD = 0x020000,
    PSP_CTRL_WLAN_UP = 0x040000,
    PSP_CTRL_VOLUP = 0x100000,
    PSP_CTRL_VOLDOWN = 0x200000,
    PSP_CTRL_SCREEN = 0x400000,
    PSP_CTRL_NOTE = 0x800000,
    PSP_CTRL_DISC = 0x1000000,
};

// The thirteen buttons the menu reacts to and waits to be released.
inline constexpr std::uint32_t MenuButtonMask =
    PSP_CTRL_SELECT | PSP_CTRL_START | PSP_CTRL_UP | PSP_CTRL_RIGHT | PSP_CTRL_DOWN |
    PSP_CTRL_LEFT | PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_TRIANGLE | PSP_CTRL_CIRCLE |
    PSP_CTRL_CROSS | PSP_CTRL_SQUARE | PSP_CTRL_NOTE;
static_assert(MenuButtonMask == 0x80F3F9);
