// Unit tests run many cases in one process, while the plug-in's state is static and zero only
// at load: this puts all of it back to zero, as a fresh load would, with a fresh fake platform.
#pragma once

#include <cstring>

#include "menu/menu.h"
#include "module/module.h"
#include "swap/swap.h"
#include "tests/fakes/fake_platform.h"

namespace fake {

inline void fresh_load() {
    reset();
    stop_flag = 0;
    std::memset(&button_record, 0, sizeof button_record);
    magic = 0;
    umd_mode = 0;
    std::memset(&ExtensionConfig, 0, sizeof ExtensionConfig);
    std::memset(&BootThreadList, 0, sizeof BootThreadList);
    std::memset(&CurrentThreadList, 0, sizeof CurrentThreadList);
    std::memset(current_image_path, 0, sizeof current_image_path);
    std::memset(image_dir, 0, sizeof image_dir);
    image_dir_len = 0;
    std::memset(ImageList, 0, sizeof ImageList);
    image_count = 0;
    selected_index = 0;
}

} // namespace fake
