// The menu loop: gather the mounted image and its directory while the game still runs, then
// freeze the game, browse and maybe switch, and give the game back three seconds after the
// closing button was let go, with the wake alarm as it was.
#include "menu/menu.h"

#include "platform/memory.h"
#include "shared/strings.h"
#include "swap/swap.h"

namespace {

constexpr SceUInt MENU_CLOSE_DELAY_US = 3000000;

// The step rule: past the end comes the first name, before the first the last. There is
// nothing to step through in an empty list.
std::int32_t step(std::int32_t i, std::int32_t d) {
    const std::int32_t n = image_count;
    if (n <= 0) return 0;
    const std::int32_t j = i + d;
    if (j >= n) return 0;
    if (j < 0) return n - 1;
    return j;
}

void confirm() {
    // Only a name this opening listed can be chosen.
    if (selected_index < 0 || selected_index >= image_count) return;
    const char* const selected = ImageList[selected_index];
    if (qm::ascii_equal_nocase(selected, current_image_path + image_dir_len, MENU_PATH_SIZE))
        return; // the mounted image itself
    disc_switch(selected);
}

// The buttons the menu acts on, each only when held alone.
constexpr std::uint32_t STEP_FORWARD = PSP_CTRL_RIGHT | PSP_CTRL_RTRIGGER;
constexpr std::uint32_t STEP_BACK = PSP_CTRL_LEFT | PSP_CTRL_LTRIGGER;
constexpr std::uint32_t CLOSE = PSP_CTRL_CIRCLE | PSP_CTRL_CROSS;

// One pass's action on the menu buttons held; true when it closes the menu. Every button it
// acts on is first let go.
bool act(std::uint32_t v) {
    // Nothing for no button, for two or more (v & (v - 1) clears the lowest bit of v), or for
    // one the menu does not act on.
    if ((v & (v - 1)) != 0 || (v & (STEP_FORWARD | STEP_BACK | CLOSE)) == 0) return false;
    wait_buttons_released();
    if ((v & CLOSE) == 0) {
        selected_index = step(selected_index, (v & STEP_FORWARD) != 0 ? +1 : -1);
        return false;
    }
    if (v == PSP_CTRL_CIRCLE) confirm();
    return true;
}

} // namespace

extern "C" {

void wait_buttons_released(void) {
    while ((button_record.Buttons & MenuButtonMask) != 0)
        sceCtrlPeekBufferPositive(&button_record, 1);
}

std::uint32_t syscon_read_alarm(void) {
    std::uint32_t alarm = 0;
    sceSysconReadAlarm(&alarm);
    return alarm;
}

void menu_run(void) {
    image_count = 0;
    selected_index = 0;
    wait_buttons_released();
    const std::uint32_t saved_alarm = syscon_read_alarm();

    // The mounted image's path, kept to its first 255 bytes. A cut path may name another
    // directory, so it is shown but never scanned; it was cut if the copy stopped before its
    // NUL. A result that is no address of the handheld's memory (an extension that lacks the
    // operation hands back an error code) is no path, as null is.
    const char* const reported = extension_get_image_path();
    bool path_whole = true;
    if (!handheld_memory_holds(reported)) {
        current_image_path[0] = '\0';
    } else {
        const std::size_t copied = qm::bounded_copy(current_image_path, reported, MENU_PATH_SIZE);
        path_whole = reported[copied] == '\0';
    }

    // Directory and file name split at the last '/'; with none there is no directory.
    image_dir_len =
        static_cast<std::int32_t>(qm::directory_length(current_image_path, MENU_PATH_SIZE));
    qm::bounded_copy(image_dir, current_image_path, static_cast<std::size_t>(image_dir_len) + 1);

    if (path_whole && image_dir_len > 0) image_scan();
    wait_buttons_released();
    threads_freeze(THREADS_FREEZE);

    for (;;) {
        sceCtrlPeekBufferPositive(&button_record, 1);
        const bool closes = act(button_record.Buttons & MenuButtonMask);
        menu_draw();
        if (closes) break;
    }

    threads_freeze(THREADS_THAW);
    wait_buttons_released();
    sceKernelDelayThread(MENU_CLOSE_DELAY_US);
    sceSysconWriteAlarm(saved_alarm);
}

} // extern "C"
