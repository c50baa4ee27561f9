// The disc menu: its state, the loop, the screen and the directory scan.
#pragma once

#include <cstdint>

#include "shared/state.h"

inline constexpr int IMAGE_LIST_SLOTS = 64;
// A name as the menu shows it when it is too wide: a slot's bytes, "..." and the NUL.
inline constexpr int MENU_SHORT_NAME_SIZE = MENU_PATH_SIZE + 3;

extern "C" {

// The menu state, overwritten each time the menu opens (its directory is in shared/state.h).
extern char current_image_path[MENU_PATH_SIZE];
extern char ImageList[IMAGE_LIST_SLOTS][MENU_PATH_SIZE];
extern std::int32_t image_count;
extern std::int32_t selected_index;

// The driver names shown for the UMD modes 0 to 4.
extern const char* const DriverNameTable[5];

void menu_run(void);
void wait_buttons_released(void);
std::uint32_t syscon_read_alarm(void);
void menu_draw(void);
// The text the screen shows for `name`: the name itself when it fits the screen at the menu's
// scale, otherwise its longest prefix of whole characters that fits with "..." the bar under
// its line, written into `shortened` (MENU_SHORT_NAME_SIZE bytes).
const char* menu_fit_name(const char* name, char* shortened);
void image_scan(void);

} // extern "C"
