// A module of the renderer's display tests: the plug-in's text operations on the simulated
// handheld's display, from a thread of their own, as the watcher would call them. The results
// go into text_results, which the test reads by name.
#include "platform/platform.h"
#include "text/text.h"

extern "C" {

extern const SceModuleInfo module_info = {PSP_MODULE_KERNEL, {0, 0}, "QUILLOMARET", 0, 0, 0, 0, 0};

std::uint32_t text_results[2];
int text_done;

} // extern "C"

namespace {

int draw_thread(SceSize, void*) {
    font_load(embedded_font, nullptr);
    text_results[0] = text_draw(500, 300, "Disc \xEF\xBD\xB1\n<ok>", 0xFFFFFFFF, 0, TEXT_FG | TEXT_BG,
                                100, 2, 2);
    text_results[1] = text_draw_cell(3, 20, "cell", 0x12345678, 0x9ABCDEF0, TEXT_FG | TEXT_BG,
                                     -51, 1, 1);
    sceKernelDcacheWritebackAll();
    font_unload();
    text_done = 1;
    return 0;
}

} // namespace

extern "C" int module_start(SceSize, void*) {
    sceKernelStartThread(sceKernelCreateThread("text", draw_thread, 30, 8192, 0, nullptr), 0,
                         nullptr);
    return 0;
}
