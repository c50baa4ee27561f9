// The list to pick from: every regular file beside the mounted image, in the order the
// directory delivers them, at most 64.
#include "menu/menu.h"
#include "shared/strings.h"
#include "platform/platform.h"

extern "C" void image_scan(void) {
    SceIoDirent entry = {};
    const SceUID dir = sceIoDopen(image_dir);
    if (dir < 0) return;

    const char* const current_name = current_image_path + image_dir_len;
    // Reading stops once every slot is taken; the directory is closed all the same.
    while (image_count < IMAGE_LIST_SLOTS && sceIoDread(dir, &entry) > 0) {
        if ((entry.d_stat.st_attr & FIO_SO_IFMT) != FIO_SO_IFREG) continue;
        // d_name is read only within its 256 bytes, a NUL there or not.
        qm::bounded_copy(ImageList[image_count], entry.d_name, MENU_PATH_SIZE);
        if (qm::ascii_equal_nocase(entry.d_name, current_name, sizeof entry.d_name))
            selected_index = image_count;
        ++image_count;
    }
    sceIoDclose(dir);
}
