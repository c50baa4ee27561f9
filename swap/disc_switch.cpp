// The disc switch: the game's threads run while the old image is taken out and the new one is
// put in, in the way the extension's UMD mode asks for.
#include "shared/state.h"
#include "shared/strings.h"
#include "swap/swap.h"

namespace {

void umd_request(const char* device) {
    // Every word the driver is given is set, so no stack contents reach it: the request and
    // its output area are cleared together.
    struct {
        UmdDevctlRequest request;
        std::uint8_t output[UMD_REQUEST_OUTPUT_SIZE];
    } area = {};
    area.request.word[2] = 0x01FFFFFF;
    area.request.word[4] = 2048;
    area.request.word[6] = 0;
    sceIoDevctl(device, UMD_DEVCTL_REMOUNT, &area.request, sizeof area.request, area.output,
                sizeof area.output);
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

    // Tested unsigned, so that negative modes fall outside with those from 5 up. Modes 0 and
    // 1 mount the image themselves, the mode giving both flags; modes 2 to 4 record the path
    // for their driver, which takes it up after the UMD request (2 and 4) or after sleep and
    // wake (3).
    const std::uint32_t mode = static_cast<std::uint32_t>(umd_mode);
    if (mode <= 1) {
        sctrlSEMountUmdFromFile(path, static_cast<int>(mode), static_cast<int>(mode));
        extension_set_image_path(path);
    } else if (mode <= 4) {
        extension_set_image_path(path);
        if (mode == 3) {
            sceSysconWriteAlarm(syscon_read_clock() + 2);
            scePowerRequestSuspend();
        } else {
            // Mode 2's driver, then mode 4's.
            static constexpr char devices[2][5] = {"UMD:", "umd:"};
            umd_request(devices[mode == 4]);
        }
    }

    threads_freeze(THREADS_FREEZE);
}

} // extern "C"
