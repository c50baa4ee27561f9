// SystemCtrlForKernel: the firmware extension's operations.
#include "platform/platform.h"
#include "sim/devices/device_call.h"

using sim::Call;
using sim::Json;
using sim::platform_call;

int sctrlSEGetConfig(ExtensionConfig* config) {
    return platform_call<int>("sctrlSEGetConfig", [&] { return Json::array({Json::ptr(config)}); }, [&](Call& c) {
        if (!config) return sim::kErrInvalidPointer;
        sim::devices_of("sctrlSEGetConfig").extension.get_config(config);
        c.set_out([&] { return Json::words(config, sizeof *config); });
        return 0;
    });
}

char* extension_get_image_path(void) {
    return platform_call<char*>("extension_get_image_path", [] { return Json::array(); }, [&](Call&) {
        return sim::devices_of("extension_get_image_path").extension.reported_path();
    });
}

int sctrlSEUmountUmd(void) {
    return platform_call<int>("sctrlSEUmountUmd", [] { return Json::array(); }, [&](Call&) {
        sim::devices_of("sctrlSEUmountUmd").extension.unmount();
        return 0;
    });
}

int sctrlSESetDiscOut(int out) {
    return platform_call<int>("sctrlSESetDiscOut", [&] { return Json::array({Json::i32(out)}); }, [&](Call&) {
        sim::devices_of("sctrlSESetDiscOut").extension.set_disc_out(out != 0);
        return 0;
    });
}

int sctrlSEMountUmdFromFile(char* file, int noumd, int isofs) {
    auto args = [&] { return Json::array({Json::str(file), Json::i32(noumd), Json::i32(isofs)}); };
    return platform_call<int>("sctrlSEMountUmdFromFile", args, [&](Call&) {
        if (!file) return sim::io_error::kInvalid;
        sim::devices_of("sctrlSEMountUmdFromFile").extension.mount(sim::bounded(file));
        return 0;
    });
}

int extension_set_image_path(const char* path) {
    return platform_call<int>("extension_set_image_path", [&] { return Json::array({Json::str(path)}); }, [&](Call&) {
        if (!path) return sim::io_error::kInvalid;
        sim::devices_of("extension_set_image_path").extension.set_reported_path(sim::bounded(path));
        return 0;
    });
}
