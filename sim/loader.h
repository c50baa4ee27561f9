// The module loader. Each boot loads a fresh copy of the module, built as a shared object, so
// its static state is zero as the handheld's loader leaves it; the module's platform imports
// bind to the operations this program exports. The module information is checked before the
// module may start.
#pragma once

#include <memory>
#include <string>

#include "platform/records.h"
#include "platform/types.h"

namespace sim {

inline constexpr const char* kModuleName = "QUILLOMARET";

class Module {
public:
    // Loads FILE; on failure returns null and says why in `error`.
    static std::unique_ptr<Module> load(const std::string& file, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const SceModuleInfo& info() const { return *info_; }
    SceKernelThreadEntry start_entry() const { return start_; }
    // A symbol of the module by name (tests and tools ask for entry points and state).
    void* symbol(const char* name) const;
    const std::string& file() const { return file_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    const SceModuleInfo* info_ = nullptr;
    SceKernelThreadEntry start_ = nullptr;
    std::string file_;
};

// The plug-in module built with this program, for tools and tests.
std::string default_module_file();

} // namespace sim
