// sceDisplay_driver and the data cache (UtilsForKernel).
#include "platform/platform.h"
#include "sim/devices/device_call.h"

using sim::Call;
using sim::Json;
using sim::platform_call;

int sceDisplayWaitVblankStart(void) {
    return platform_call<int>("sceDisplayWaitVblankStart", [] { return Json::array(); }, [&](Call& c) {
        sim::Time v = sim::Kernel::next_vblank_after(c.t);
        if (v > c.kernel.now()) c.kernel.block_until(v);
        return 0;
    });
}

int sceDisplayGetMode(int* pmode, int* pwidth, int* pheight) {
    auto args = [&] { return Json::array({Json::ptr(pmode), Json::ptr(pwidth), Json::ptr(pheight)}); };
    return platform_call<int>("sceDisplayGetMode", args, [&](Call& c) {
        if (!pmode || !pwidth || !pheight) return sim::kErrInvalidPointer;
        *pmode = 0; // the LCD
        *pwidth = sim::kScreenWidth;
        *pheight = sim::kScreenHeight;
        c.set_out([] {
            Json out = Json::object();
            out.set("mode", 0);
            out.set("width", sim::kScreenWidth);
            out.set("height", sim::kScreenHeight);
            return out;
        });
        return 0;
    });
}

int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat, int sync) {
    auto args = [&] {
        return Json::array({Json::ptr(topaddr), Json::ptr(bufferwidth), Json::ptr(pixelformat), Json::i32(sync)});
    };
    return platform_call<int>("sceDisplayGetFrameBuf", args, [&](Call& c) {
        if (!topaddr || !bufferwidth || !pixelformat) return sim::kErrInvalidPointer;
        sim::Display& d = sim::devices_of("sceDisplayGetFrameBuf").display;
        *topaddr = d.frame_buffer();
        *bufferwidth = d.buffer_width();
        *pixelformat = static_cast<int>(d.format());
        c.set_out([&] {
            Json out = Json::object();
            out.set("top", Json::ptr(*topaddr));
            out.set("width", *bufferwidth);
            out.set("format", *pixelformat);
            return out;
        });
        return 0;
    });
}

void sceKernelDcacheWritebackAll(void) {
    platform_call<void>("sceKernelDcacheWritebackAll", [] { return Json::array(); },
                        [&](Call&) { sim::devices_of("sceKernelDcacheWritebackAll").display.writeback(); });
}
