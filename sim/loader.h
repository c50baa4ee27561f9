// The module loader. Each boot loads a fresh copy of the module, built as a shared object, so
// its static state is zero as the handheld's loader leaves it; the module's platform imports
// bind to the operations this program exports. The module information is checked before the
// module may start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/records.h"
#include "platform/types.h"

namespace sim {

class EmulatedModule;

inline constexpr const char* kModuleName = "QUILLOMARET";

class Module {
public:
    // Loads FILE; on failure returns null and says why in `error`.
    static std::unique_ptr<Module> load(const std::string& file, std::string& error);
    // Loads the handheld's kernel module image FILE, to run on the emulated CPU.
    static std::unique_ptr<Module> load_image(const std::string& file, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const SceModuleInfo& info() const { return *info_; }
    // Calls module_start on the running simulated thread.
    int start(SceSize args, void* argp);
    // Calls module_stop on the running simulated thread; nullopt when the module has none.
    std::optional<int> stop();
    // A symbol of the module by name (tests and tools ask for entry points and state). For an
    // image on the emulated CPU, the host memory at the symbol's module address.
    void* symbol(const char* name) const;
    // The image's code on the emulated CPU; null for a shared object.
    EmulatedModule* emulated() const { return emulated_.get(); }
    // Why the module's code stopped the boot (an access outside its memory, a call of an
    // unbound stub); empty while it has not.
    const std::string& fault() const;
    const std::string& file() const { return file_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    const SceModuleInfo* info_ = nullptr;
    SceKernelThreadEntry start_ = nullptr;
    std::unique_ptr<EmulatedModule> emulated_;
    std::string file_;
};

// The plug-in module built with this program, for tools and tests.
std::string default_module_file();

} // namespace sim
