// The plug-in's state that rooms below its owner read: the watcher's button sample and the
// extension's mode, kept by module start (module/module_start.cpp), and the directory of the
// mounted image, kept by the menu (menu/menu_state.cpp) and read by the disc switch.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr int MENU_PATH_SIZE = 256; // paths and names, the NUL included

extern "C" {

// The last button sample, filled by the watcher's polls and by the menu's own reads.
extern SceCtrlData button_record;

// Derived once from the extension's record at module start, only read afterwards.
extern std::int32_t magic;
extern std::int32_t umd_mode;

// The directory of the mounted image, the '/' included, and its length: the menu's scan and
// the disc switch both take names from it.
extern char image_dir[MENU_PATH_SIZE];
extern std::int32_t image_dir_len;

} // extern "C"
