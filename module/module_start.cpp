// Module start and the watcher thread. module_start runs on the loader's thread and only sets
// things up; everything else runs on the watcher, which polls the buttons every 50 ms and opens
// the menu while the hotkey is held.
#include "module/module.h"

#include "menu/menu.h"
#include "module/hotkey.h"
#include "shared/strings.h"
#include "swap/swap.h"
#include "text/text.h"

extern "C" {

volatile std::int32_t stop_flag;
SceCtrlData button_record;
std::int32_t magic;
std::int32_t umd_mode;

} // extern "C"

namespace {

constexpr char CONFIG_FILE[] = "/quillomaret.ini";
constexpr std::int32_t MAGIC_SHORT_MODE = 0x4745455B; // from here on the mode is 16-bit
constexpr std::int32_t MAGIC_MODE_PLUS_ONE = 0x47454558;

void derive_mode() {
    magic = ExtensionConfig.magic;
    std::int32_t mode =
        magic < MAGIC_SHORT_MODE ? ExtensionConfig.umd_mode_word : ExtensionConfig.umd_mode_short;
    // Two's-complement wrap of the 32-bit word, so that a stored 0x7FFFFFFF is no overflow.
    if (magic >= MAGIC_MODE_PLUS_ONE)
        mode = static_cast<std::int32_t>(static_cast<std::uint32_t>(mode) + 1u);
    umd_mode = mode;
}

// The configuration file beside the module file, from the start argument block: the module's
// path, NUL-terminated within its `args` bytes. False when there is no such path, it has no
// '/', or its directory with the file name does not fit `path`.
bool config_path(SceSize args, const void* argp, char (&path)[MENU_PATH_SIZE]) {
    if (argp == nullptr) return false;
    const char* const module_path = static_cast<const char*>(argp);
    const std::size_t length = qm::bounded_length(module_path, args);
    if (length == args) return false; // no NUL within the block, or no block at all

    const std::size_t directory = qm::directory_length(module_path, length);
    if (directory == 0) return false;
    // CONFIG_FILE brings its own '/': it takes the place of the module's file name from the
    // last '/' on.
    const std::size_t slash = directory - 1;
    if (slash + sizeof CONFIG_FILE > sizeof path) return false;

    qm::bounded_copy(path, module_path, slash + 1);
    qm::bounded_copy(path + slash, CONFIG_FILE, sizeof CONFIG_FILE);
    return true;
}

// The hotkey the configuration file gives, or the default. A call of its own, never inlined:
// the path and the file's line and names are off the watcher's stack before it polls, so the
// menu's drawing, the deepest the watcher goes, does not stand on them.
__attribute__((noinline)) std::uint32_t configured_hotkey(SceSize args, const void* argp) {
    char path[MENU_PATH_SIZE];
    return config_path(args, argp, path) ? hotkey_load(path) : HOTKEY_DEFAULT;
}

} // namespace

extern "C" {

int module_start(SceSize args, void* argp) {
    threads_snapshot();
    sctrlSEGetConfig(&ExtensionConfig);
    derive_mode();
    stop_flag = 0;
    const SceUID thread = sceKernelCreateThread(module_info.modname, watcher_thread,
                                                WATCHER_PRIORITY, WATCHER_STACK_SIZE, 0, nullptr);
    if (thread >= 0) sceKernelStartThread(thread, args, argp);
    return 0;
}

int module_stop(void) {
    stop_flag = 1;
    return 0;
}

int watcher_thread(SceSize args, void* argp) {
    font_load(embedded_font, nullptr);

    const std::uint32_t hotkey = configured_hotkey(args, argp);

    while (stop_flag == 0) {
        sceKernelDelayThread(WATCHER_POLL_US);
        sceCtrlPeekBufferPositive(&button_record, 1);
        // Stored with DISC inverted: set while no disc is present.
        const std::uint32_t w = button_record.Buttons ^ PSP_CTRL_DISC;
        button_record.Buttons = w;
        if ((hotkey & w) == hotkey) menu_run();
    }

    font_unload();
    return 0;
}

} // extern "C"
