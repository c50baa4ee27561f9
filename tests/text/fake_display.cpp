#include "tests/text/fake_display.h"

#include "platform/platform.h"

FakeDisplay fake_display;

extern "C" int sceDisplayGetMode(int* pmode, int* pwidth, int* pheight) {
    ++fake_display.get_mode_calls;
    fake_display.mode_word_seen = *pmode;
    if (!fake_display.fill) return static_cast<int>(0x80000107);
    *pmode = fake_display.mode;
    *pwidth = 480;
    *pheight = 272;
    return 0;
}

extern "C" int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat,
                                     int sync) {
    ++fake_display.get_frame_buf_calls;
    fake_display.sync_asked = sync;
    fake_display.address_word_seen = *topaddr;
    fake_display.width_word_seen = *bufferwidth;
    if (!fake_display.fill) return static_cast<int>(0x80000107);
    *topaddr = fake_display.address;
    *bufferwidth = fake_display.buffer_width;
    *pixelformat = fake_display.pixel_format;
    return 0;
}
