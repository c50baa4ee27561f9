#include "sim/kernel/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

// The file name as the dynamic loader takes it: a name without a '/' would be looked for on the
// library path, so a file of the current folder is named as one, as every other file argument.
std::string as_path(const std::string& file) { return file.find('/') == std::string::npos ? "./" + file : file; }

// The plug-in built as a shared object, loaded afresh for its boot.
class SharedObjectModule final : public Module {
public:
    SharedObjectModule(std::string file, void* handle) : Module(std::move(file)), handle_(handle) {}
    ~SharedObjectModule() override;

    const SceModuleInfo& info() const override { return *info_; }
    int start(SceSize args, void* argp) override { return start_(args, argp); }
    std::optional<int> stop() override {
        // The module's stop entry takes no arguments; called as it is defined, not as a thread
        // entry, which would be a call through another function's type.
        using StopEntry = int (*)();
        auto entry = reinterpret_cast<StopEntry>(symbol("module_stop"));
        if (!entry) return std::nullopt;
        return entry();
    }
    void* symbol(const char* name) const override { return dlsym(handle_, name); }
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> host_code() const override { return code_; }

    void* handle_;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_;
    const SceModuleInfo* info_ = nullptr;
    SceKernelThreadEntry start_ = nullptr;
};

SharedObjectModule::~SharedObjectModule() {
    dlclose(handle_);
    if (void* again = dlopen(as_path(file()).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        // Something pins the module in memory; the next boot would not start fresh.
        std::fprintf(stderr, "quillomaret-sim: %s stays loaded after its boot\n", file().c_str());
        dlclose(again);
        std::abort();
    }
}

} // namespace

bool Module::check_info(const std::string& file, const SceModuleInfo& info, std::string& error) {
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

std::unique_ptr<Module> Module::load(const std::string& file, std::string& error) {
    const std::string path = as_path(file);
    if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        // Still loaded by an earlier boot: its state would carry over.
        dlclose(loaded);
        error = file + ": module is already loaded";
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = file + ": cannot load module: " + (why ? why : "unknown error");
        return nullptr;
    }
    auto m = std::make_unique<SharedObjectModule>(file, handle);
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
    // Its code segments, by the load address of the object that holds module_start.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(m->start_), &where) && where.dli_fbase) {
        struct Search {
            std::uintptr_t base;
            std::vector<std::pair<std::uintptr_t, std::uintptr_t>>* code;
        } search{reinterpret_cast<std::uintptr_t>(where.dli_fbase), &m->code_};
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                if (info->dlpi_addr != s->base) return 0;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
                        s->code->emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
                }
                return 1;
            },
            &search);
    }
    return m;
}

const std::string& Module::fault() const {
    static const std::string none;
    return none;
}

// A program of the build tree loads the plug-in the build made; an installed one (one outside
// the build tree) the plug-in installed with it, found from its own folder, so that an installed
// tree works wherever it was put, and never loads a build's plug-in that may since have changed.
std::string installed_program_folder() {
    static const std::string folder = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string();
        fs::path build = fs::weakly_canonical(QM_BUILD_DIR, ec);
        if (ec) return std::string();
        if (std::mismatch(build.begin(), build.end(), self.begin(), self.end()).first == build.end())
            return std::string();
        return self.parent_path().string();
    }();
    return folder;
}

std::string default_module_file() {
    const std::string folder = installed_program_folder();
    if (folder.empty()) return QM_MODULE_FILE;
    return (std::filesystem::path(folder) / QM_INSTALLED_MODULE).lexically_normal().string();
}

} // namespace sim
