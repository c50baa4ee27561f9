// The module loader. Each boot loads a fresh copy of the module, so its static state is zero as
// the handheld's loader leaves it, and checks its module information before it may start. A
// module is one of two kinds: the plug-in built as a shared object, whose platform imports bind
// to the operations this program exports (loader.cpp), or the handheld's kernel module image,
// run on the emulated CPU (loader_image.cpp; a build without the emulated CPU says what it
// lacks instead, loader_no_image.cpp).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/records.h"
#include "platform/types.h"

namespace sim {

class EmulatedModule;

inline constexpr const char* kModuleName = "QUILLOMARET";

class Module {
public:
    // Loads the shared object FILE; on failure returns null and says why in `error`.
    static std::unique_ptr<Module> load(const std::string& file, std::string& error);
    // Loads the handheld's kernel module image FILE, to run on the emulated CPU.
    static std::unique_ptr<Module> load_image(const std::string& file, std::string& error);
    // The same from an image already read (from the memory stick), which messages call `name`.
    static std::unique_ptr<Module> load_image(const std::string& name, std::span<const std::uint8_t> bytes,
                                              std::string& error);
    // Null when this build runs module images; else the Debian packages that would let it.
    static const char* image_support_missing();

    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    virtual const SceModuleInfo& info() const = 0;
    // Calls module_start on the running simulated thread.
    virtual int start(SceSize args, void* argp) = 0;
    // Calls module_stop on the running simulated thread; nullopt when the module has none.
    virtual std::optional<int> stop() = 0;
    // A symbol of the module by name (tests and tools ask for entry points and state). For an
    // image on the emulated CPU, the host memory at the symbol's module address.
    virtual void* symbol(const char* name) const = 0;
    // The image's code on the emulated CPU; null for a shared object.
    virtual EmulatedModule* emulated() const { return nullptr; }
    // Where the module's code lies in the host's memory, [begin, end) each: a shared object's
    // code segments; none for an image on the emulated CPU.
    virtual std::vector<std::pair<std::uintptr_t, std::uintptr_t>> host_code() const { return {}; }
    // Why the module's code stopped the boot (an access outside its memory, a call of an
    // unbound stub); empty while it has not.
    virtual const std::string& fault() const;
    const std::string& file() const { return file_; }

protected:
    explicit Module(std::string file) : file_(std::move(file)) {}
    // The loader's checks of the module information, on either kind of module.
    static bool check_info(const std::string& file, const SceModuleInfo& info, std::string& error);

private:
    std::string file_;
};

// The plug-in module built with this program, for tools and tests: the build's, or beside an
// installed program the installed one.
std::string default_module_file();

// The folder of the running program when it runs installed (from outside the build tree), from
// which the files installed with it are found; empty when it runs from the build tree.
std::string installed_program_folder();

} // namespace sim
