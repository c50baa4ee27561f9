// IoFileMgrForKernel: files and directories of ms0:/, and device requests to the UMD.
#include <string>

#include "platform/platform.h"
#include "sim/devices/device_call.h"

using sim::Call;
using sim::Json;
using sim::platform_call;

SceUID sceIoOpen(const char* file, int flags, SceMode mode) {
    auto args = [&] { return Json::array({Json::str(file), Json::i32(flags), Json::i32(mode)}); };
    return platform_call<SceUID>("sceIoOpen", args, [&](Call&) {
        if (!file) return sim::io_error::kInvalid;
        return sim::devices_of("sceIoOpen").stick.open(sim::bounded(file), flags, mode);
    });
}

int sceIoRead(SceUID fd, void* data, SceSize size) {
    auto args = [&] { return Json::array({Json::i32(fd), Json::ptr(data), Json::u32(size)}); };
    return platform_call<int>("sceIoRead", args, [&](Call& c) {
        int n = sim::devices_of("sceIoRead").stick.read(fd, data, size);
        if (n >= 0)
            c.set_out([&] { return Json(std::string(static_cast<const char*>(data), static_cast<std::size_t>(n))); });
        return n;
    });
}

SceOff sceIoLseek(SceUID fd, SceOff offset, int whence) {
    auto args = [&] { return Json::array({Json::i32(fd), Json(static_cast<long long>(offset)), Json::i32(whence)}); };
    return platform_call<SceOff>("sceIoLseek", args, [&](Call&) {
        return sim::devices_of("sceIoLseek").stick.lseek(fd, offset, whence);
    });
}

int sceIoClose(SceUID fd) {
    return platform_call<int>("sceIoClose", [&] { return Json::array({Json::i32(fd)}); },
                              [&](Call&) { return sim::devices_of("sceIoClose").stick.close(fd); });
}

SceUID sceIoDopen(const char* dirname) {
    return platform_call<SceUID>("sceIoDopen", [&] { return Json::array({Json::str(dirname)}); }, [&](Call&) {
        if (!dirname) return sim::io_error::kInvalid;
        return sim::devices_of("sceIoDopen").stick.dopen(sim::bounded(dirname));
    });
}

int sceIoDread(SceUID fd, SceIoDirent* dir) {
    auto args = [&] { return Json::array({Json::i32(fd), Json::ptr(dir)}); };
    return platform_call<int>("sceIoDread", args, [&](Call& c) {
        int r = sim::devices_of("sceIoDread").stick.dread(fd, dir);
        if (r > 0)
            c.set_out([&] {
                Json out = Json::object();
                out.set("name", Json::str(dir->d_name));
                out.set("attr", Json::u32(dir->d_stat.st_attr));
                return out;
            });
        return r;
    });
}

int sceIoDclose(SceUID fd) {
    return platform_call<int>("sceIoDclose", [&] { return Json::array({Json::i32(fd)}); },
                              [&](Call&) { return sim::devices_of("sceIoDclose").stick.dclose(fd); });
}

// Device requests: the UMD devices "UMD:" and "umd:" go to the firmware extension's driver of
// the current mode; whatever it does not take is ignored with an error.
int sceIoDevctl(const char* dev, unsigned int cmd, void* indata, int inlen, void* outdata,
                int outlen) {
    auto args = [&] {
        // The input record as its words, as far as it is one (a negative or huge length is not).
        Json in = indata && inlen >= 0 && inlen <= 4096 ? Json::words(indata, static_cast<std::size_t>(inlen))
                                                          : Json::ptr(indata);
        return Json::array({Json::str(dev), Json::u32(cmd), std::move(in), Json::i32(inlen), Json::ptr(outdata),
                            Json::i32(outlen)});
    };
    return platform_call<int>("sceIoDevctl", args, [&](Call&) {
        if (!dev) return sim::io_error::kNoDevice;
        return sim::devices_of("sceIoDevctl").extension.umd_request(sim::bounded(dev), cmd, indata, inlen,
                                                                     outdata, outlen);
    });
}
