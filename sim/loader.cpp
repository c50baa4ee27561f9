#include "sim/loader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "sim/emulated_module.h"

namespace sim {

namespace {

// The loader's checks of the module information, on either kind of module.
bool check_info(const std::string& file, const SceModuleInfo& info, std::string& error) {
    std::string name(info.modname, strnlen(info.modname, sizeof info.modname));
    if (name.size() == sizeof info.modname || name != kModuleName) {
        error = file + ": module information names '" + name + "', not '" + kModuleName + "'";
        return false;
    }
    if (info.modattribute != PSP_MODULE_KERNEL) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "attribute 0x%04x, not 0x%04x", info.modattribute,
                      PSP_MODULE_KERNEL);
        error = file + ": module information has " + buf;
        return false;
    }
    return true;
}

} // namespace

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
    if (!check_info(file, *m->info_, error)) return nullptr;
    m->start_ = reinterpret_cast<SceKernelThreadEntry>(dlsym(handle, "module_start"));
    if (!m->start_) {
        error = file + ": no module_start entry";
        return nullptr;
    }
    return m;
}

std::unique_ptr<Module> Module::load_image(const std::string& file, std::string& error) {
    std::unique_ptr<EmulatedModule> emulated = EmulatedModule::load(file, error);
    if (!emulated) return nullptr;
    std::unique_ptr<Module> m(new Module());
    m->file_ = file;
    m->info_ = &emulated->info();
    m->emulated_ = std::move(emulated);
    if (!check_info(file, *m->info_, error)) return nullptr;
    return m;
}

int Module::start(SceSize args, void* argp) {
    if (emulated_) return emulated_->call(emulated_->start_address(), args, argp);
    return start_(args, argp);
}

std::optional<int> Module::stop() {
    if (emulated_) {
        std::optional<std::uint32_t> entry = emulated_->symbol_address("module_stop");
        if (!entry) return std::nullopt;
        return emulated_->call(*entry, 0, nullptr);
    }
    auto entry = reinterpret_cast<SceKernelThreadEntry>(symbol("module_stop"));
    if (!entry) return std::nullopt;
    return entry(0, nullptr);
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

void* Module::symbol(const char* name) const {
    if (emulated_) {
        std::optional<std::uint32_t> address = emulated_->symbol_address(name);
        return address ? emulated_->host(*address, 1) : nullptr;
    }
    return dlsym(handle_, name);
}

const std::string& Module::fault() const {
    static const std::string none;
    return emulated_ ? emulated_->fault() : none;
}

std::string default_module_file() { return QM_MODULE_FILE; }

} // namespace sim
