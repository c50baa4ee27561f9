// The keyboard of `quillomaret-sim play`: the keys that are the handheld's buttons and the
// window's own keys, named as SDL names them (SDL_GetKeyName), so that the window, its help,
// the key map it prints and the docs read one table, and a build without SDL prints it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/buttons.h"

namespace play {

// One key of the keyboard and the handheld's button it is.
struct Key {
    const char* name;
    std::uint32_t button;
    const char* button_name;
};

inline constexpr Key kKeys[] = {
    {"Up", PSP_CTRL_UP, "UP"},
    {"Down", PSP_CTRL_DOWN, "DOWN"},
    {"Left", PSP_CTRL_LEFT, "LEFT"},
    {"Right", PSP_CTRL_RIGHT, "RIGHT"},
    {"Z", PSP_CTRL_CIRCLE, "CIRCLE"},
    {"X", PSP_CTRL_CROSS, "CROSS"},
    {"A", PSP_CTRL_SQUARE, "SQUARE"},
    {"S", PSP_CTRL_TRIANGLE, "TRIANGLE"},
    {"Q", PSP_CTRL_LTRIGGER, "L"},
    {"W", PSP_CTRL_RTRIGGER, "R"},
    {"Return", PSP_CTRL_START, "START"},
    {"Backspace", PSP_CTRL_SELECT, "SELECT"},
    {"N", PSP_CTRL_NOTE, "NOTE"},
    {"H", PSP_CTRL_HOME, "HOME"},
};

// How many times as fast as wall time virtual time runs while fast-forward is held.
inline constexpr int kFastForward = 8;

// What a key of the window itself does; none of them is a button, so none reaches the handheld.
enum class WindowAction { save_picture, pause, step, fast_forward, quit };

struct WindowKey {
    const char* name;
    WindowAction action;
    const char* what;
};

inline constexpr WindowKey kWindowKeys[] = {
    {"F12", WindowAction::save_picture, "save the window's picture as a PNG file in the current directory"},
    {"P", WindowAction::pause, "pause, or resume"},
    {"F", WindowAction::step, "while paused, one display frame on (while running, pause)"},
    {"Tab", WindowAction::fast_forward, "fast-forward while held: virtual time runs 8 times as fast"},
    {"Escape", WindowAction::quit, "end the run (as closing the window does)"},
};
static_assert(kFastForward == 8, "Tab's line says eight times");

// The button a key is, or 0.
inline std::uint32_t button_of(std::string_view key) {
    for (const Key& k : kKeys)
        if (key == k.name) return k.button;
    return 0;
}

// The window's key of that name, or null.
inline const WindowKey* window_key(std::string_view key) {
    for (const WindowKey& k : kWindowKeys)
        if (key == k.name) return &k;
    return nullptr;
}

// The key table as --help and the live window print it: one "  KEY  BUTTON" line a button,
// then one "  KEY  what it does" line a key of the window's.
inline std::string key_table_text() {
    auto line = [](const std::string& name, const char* what) {
        return "  " + name + std::string(12 - name.size(), ' ') + what + "\n";
    };
    std::string text;
    for (const Key& k : kKeys) text += line(k.name, k.button_name);
    for (const WindowKey& k : kWindowKeys) text += line(k.name, k.what);
    return text;
}

} // namespace play
