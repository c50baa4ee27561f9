// The menu state. Slots of ImageList beyond image_count keep names of an earlier opening and
// are never read.
#include "menu/menu.h"

char current_image_path[MENU_PATH_SIZE];
char image_dir[MENU_PATH_SIZE];
std::int32_t image_dir_len;
char ImageList[IMAGE_LIST_SLOTS][MENU_PATH_SIZE];
std::int32_t image_count;
std::int32_t selected_index;
