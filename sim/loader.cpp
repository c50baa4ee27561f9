#include "sim/loader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace sim {

std::unique_ptr<Module> Module::load(const std::string& file, std::string& error) {
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        // Still loaded by an earlier boot: its state would carry over.
        error = file + ": module is already loaded";
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = file + ": cannot load module: " + (why ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<Module> m(new Module());
    m->handle_ = handle;
    m->file_ = file;
    m->info_ = static_cast<const SceModuleInfo*>(dlsym(handle, "module_info"));
    if (!m->info_) {
        error = file + ": no module information";
        return nullptr;
    }
    const SceModuleInfo& info = *m->info_;
    std::string name(info.modname, strnlen(info.modname, sizeof info.modname));
    if (name.size() == sizeof info.modname || name != kModuleName) {
        error = file + ": module information names '" + name + "', not '" + kModuleName + "'";
        return nullptr;
    }
    if (info.modattribute != PSP_MODULE_KERNEL) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "attribute 0x%04x, not 0x%04x", info.modattribute,
                      PSP_MODULE_KERNEL);
        error = file + ": module information has " + buf;
        return nullptr;
    }
    m->start_ = reinterpret_cast<SceKernelThreadEntry>(dlsym(handle, "module_start"));
    if (!m->start_) {
        error = file + ": no module_start entry";
        return nullptr;
    }
    return m;
}

Module::~Module() {
    if (!handle_) return;
    dlclose(handle_);
    if (void* again = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        // Something pins the module in memory; the next boot would not start fresh.
        std::fprintf(stderr, "quillomaret-sim: %s stays loaded after its boot\n", file_.c_str());
        dlclose(again);
        std::abort();
    }
}

void* Module::symbol(const char* name) const { return dlsym(handle_, name); }

std::string default_module_file() { return QM_MODULE_FILE; }

} // namespace sim
