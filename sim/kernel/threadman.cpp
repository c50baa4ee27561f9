// The thread operations the module imports, served by the simulated kernel.
#include "platform/platform.h"
#include "sim/kernel/kernel.h"

#include <cstring>

using sim::Call;
using sim::Json;
using sim::platform_call;

extern "C" {

SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option) {
    auto args = [&] {
        return Json::array({Json::str(name), Json::ptr(reinterpret_cast<const void*>(entry)),
                            Json::i32(initPriority), Json::i32(stackSize), Json::u32(attr), Json::ptr(option)});
    };
    return platform_call<SceUID>("sceKernelCreateThread", args, [&](Call& c) {
        return c.kernel.create_module_thread(name, entry, initPriority, stackSize);
    });
}

int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp) {
    auto args = [&] {
        // The argument block is shown as a string when it holds one (a path, as the loader and
        // the module pass it), otherwise as a pointer.
        Json block = Json::ptr(argp);
        if (argp && arglen > 0 && std::memchr(argp, 0, arglen)) block = Json::str(static_cast<const char*>(argp));
        return Json::array({Json::i32(thid), Json::u32(arglen), std::move(block)});
    };
    return platform_call<int>("sceKernelStartThread", args, [&](Call& c) {
        return c.kernel.start_thread(thid, arglen, argp);
    });
}

int sceKernelDelayThread(SceUInt delay) {
    return platform_call<int>("sceKernelDelayThread", [&] { return Json::array({Json::u32(delay)}); }, [&](Call& c) {
        c.kernel.block_until(c.kernel.now() + delay);
        return 0;
    });
}

int sceKernelGetThreadId(void) {
    return platform_call<int>("sceKernelGetThreadId", [] { return Json::array(); },
                              [&](Call& c) { return c.thread.id; });
}

int sceKernelGetThreadmanIdList(int type, SceUID* readbuf, int readbufsize, int* idcount) {
    auto args = [&] {
        return Json::array({Json::i32(type), Json::ptr(readbuf), Json::i32(readbufsize), Json::ptr(idcount)});
    };
    return platform_call<int>("sceKernelGetThreadmanIdList", args, [&](Call& c) {
        int count = 0;
        int written = c.kernel.thread_id_list(type, readbuf, readbufsize, &count);
        if (written < 0) return written;
        if (idcount) *idcount = count;
        c.set_out([&] {
            Json ids = Json::array();
            for (int i = 0; i < written; ++i) ids.push(Json::i32(readbuf[i]));
            Json out = Json::object();
            out.set("ids", std::move(ids));
            out.set("count", count);
            return out;
        });
        return written;
    });
}

int sceKernelSuspendThread(SceUID thid) {
    return platform_call<int>("sceKernelSuspendThread", [&] { return Json::array({Json::i32(thid)}); },
                              [&](Call& c) { return c.kernel.suspend_thread(thid); });
}

int sceKernelResumeThread(SceUID thid) {
    return platform_call<int>("sceKernelResumeThread", [&] { return Json::array({Json::i32(thid)}); },
                              [&](Call& c) { return c.kernel.resume_thread(thid); });
}

} // extern "C"
