// sceSyscon_driver, scePower_driver and sceUmd: the clock, the wake alarm, the sleep and the
// UMD drive's status.
#include "platform/platform.h"
#include "sim/devices/device_call.h"

using sim::Call;
using sim::Json;
using sim::platform_call;

int sceSysconReadAlarm(std::uint32_t* alarm) {
    return platform_call<int>("sceSysconReadAlarm", [&] { return Json::array({Json::ptr(alarm)}); }, [&](Call& c) {
        if (!alarm) return sim::kErrInvalidPointer;
        *alarm = sim::devices_of("sceSysconReadAlarm").syscon.alarm();
        c.set_out([&] { return Json::u32(*alarm); });
        return 0;
    });
}

int sceSysconWriteAlarm(std::uint32_t alarm) {
    return platform_call<int>("sceSysconWriteAlarm", [&] { return Json::array({Json::u32(alarm)}); }, [&](Call&) {
        sim::devices_of("sceSysconWriteAlarm").syscon.set_alarm(alarm);
        return 0;
    });
}

int sceSysconReadClock(std::uint32_t* clock) {
    return platform_call<int>("sceSysconReadClock", [&] { return Json::array({Json::ptr(clock)}); }, [&](Call& c) {
        if (!clock) return sim::kErrInvalidPointer;
        *clock = sim::devices_of("sceSysconReadClock").syscon.clock(c.kernel.now());
        c.set_out([&] { return Json::u32(*clock); });
        return 0;
    });
}

int scePowerRequestSuspend(void) {
    return platform_call<int>("scePowerRequestSuspend", [] { return Json::array(); }, [&](Call&) {
        sim::devices_of("scePowerRequestSuspend").sleep();
        return 0;
    });
}

int sceUmdSetDriveStatus(int state) {
    return platform_call<int>("sceUmdSetDriveStatus", [&] { return Json::array({Json::i32(state)}); }, [&](Call&) {
        sim::devices_of("sceUmdSetDriveStatus").umd.set_status(state);
        return 0;
    });
}
