// The disc switch: the game's threads run while the old image is taken out and the new one is
// put in, in the way the extension's UMD mode asks for.
#include "menu/menu.h"
#include "module/module.h"
#include "module/strings.h"
#include "swap/swap.h"

namespace {

void umd_request(const char* device) {
    // Every word the driver is given is set, so no stack contents reach it.
    UmdDevctlRequest request = {};
    request.word[2] = 0x01FFFFFF;
    request.word[4] = 2048;
    request.word[6] = 0;
    std::uint8_t output[UMD_REQUEST_OUTPUT_SIZE] = {};
    sceIoDevctl(device, UMD_DEVCTL_REMOUNT, &request, sizeof request, output, sizeof output);
}

} // namespace

extern "C" {

std::uint32_t syscon_read_clock(void) {
    std::uint32_t clock = 0;
    sceSysconReadClock(&clock);
    return clock;
}

void disc_switch(const char* name) {
    // The full path: the directory of the mounted image, then the chosen name over its NUL.
    // A path that does not fit is not cut (it would name another file): the game keeps its
    // disc.
    char path[MENU_PATH_SIZE];
    const std::size_t name_length = qm::bounded_length(name, MENU_PATH_SIZE);
    if (image_dir_len < 0 ||
        static_cast<std::size_t>(image_dir_len) + name_length + 1 > sizeof path)
        return;
    qm::bounded_copy(path, image_dir, sizeof path);
    qm::bounded_copy(path + image_dir_len, name, sizeof path - image_dir_len);

    threads_freeze(THREADS_THAW);
    sctrlSEUmountUmd();
    sctrlSESetDiscOut(1);
    sceUmdSetDriveStatus(PSP_UMD_NOT_PRESENT);

    // Tested unsigned, so that negative modes fall outside with those from 5 up.
    switch (static_cast<std::uint32_t>(umd_mode)) {
    case 0:
        sctrlSEMountUmdFromFile(path, 0, 0);
        extension_set_image_path(path);
        break;
    case 1:
        sctrlSEMountUmdFromFile(path, 1, 1);
        extension_set_image_path(path);
        break;
    case 2:
        extension_set_image_path(path);
        umd_request("UMD:");
        break;
    case 3:
        extension_set_image_path(path);
        sceSysconWriteAlarm(syscon_read_clock() + 2);
        scePowerRequestSuspend();
        break;
    case 4:
        extension_set_image_path(path);
        umd_request("umd:");
        break;
    default:
        break;
    }

    threads_freeze(THREADS_FREEZE);
}

} // extern "C"
