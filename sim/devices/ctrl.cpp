// sceCtrl_driver: the buttons.
#include "platform/platform.h"
#include "sim/devices/device_call.h"

using sim::Call;
using sim::Json;
using sim::platform_call;

int sceCtrlPeekBufferPositive(SceCtrlData* pad_data, int count) {
    return platform_call<int>(
        "sceCtrlPeekBufferPositive", [&] { return Json::array({Json::ptr(pad_data), Json::i32(count)}); },
        [&](Call& c) {
            sim::Devices& d = sim::devices_of("sceCtrlPeekBufferPositive");
            int n = d.buttons.peek(pad_data, count, c.kernel.now());
            if (n > 0) c.set_out([&] { return Json::u32(pad_data->Buttons); });
            return n;
        });
}
