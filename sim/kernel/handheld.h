// One boot of the simulated handheld: the kernel, the trace, the module, and the devices that
// serve the platform operations. A boot goes: system threads exist, the loader's thread loads
// the module and calls module_start with the module's path, then starts what comes after the
// module (the game); then the timeline plays until the end.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/trace/json.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/loader.h"
#include "sim/trace/trace.h"

namespace sim {

struct BootOptions {
    // The module's shared object.
    std::string module_file = default_module_file();
    // The module's kernel module image, run on the emulated CPU instead of the shared object;
    // empty: the shared object.
    std::string image_file;
    // The module's own path on the memory stick, its start argument; none: no argument.
    std::optional<std::string> module_path = std::string("ms0:/seplugins/quillomaret.prx");
    // Where the trace goes besides memory (null: memory only).
    std::FILE* trace_stream = nullptr;
};

// One line of a plug-in list the loader's thread comes to in its turn: a module it starts
// with its path as start argument, or a line it tells in the trace and passes over.
struct ListedModule {
    // The list's line.
    int line = 0;
    // The module's path as the line gives it, its start argument; nullopt for a module
    // started without one (a scenario's `module none`).
    std::optional<std::string> path;
    // The loaded module; null when the line starts none.
    std::unique_ptr<Module> module;
    // Why the line starts no module, when it does not.
    std::string refused;
};

// The loader's thread runs the module's start entry as the handheld's loader does.
inline constexpr int kLoaderPriority = 32;
inline constexpr std::size_t kLoaderStack = 4096;
inline constexpr int kSystemPriority = 16;

class Handheld {
public:
    explicit Handheld(BootOptions options);
    ~Handheld();
    Handheld(const Handheld&) = delete;
    Handheld& operator=(const Handheld&) = delete;

    // The boot in progress on this host thread.
    static Handheld* current();

    // Loads the module and creates the system threads and the loader's thread. False, with
    // the reason in `error`, when the module is refused.
    bool boot(std::string& error);
    // The same with the modules of a plug-in list (`list` names it in the trace) in place of
    // the options' module: the loader's thread starts them one after another, in the list's
    // order, and a refused line does not stop the boot.
    void boot(const std::string& list, std::vector<ListedModule> modules);
    // Runs the boot until virtual time `end`.
    void run_until(Time end);
    // Writes the end event ({"event":"end", the fields the devices add, "suspended":[ids]})
    // and flushes the trace.
    void finish();

    Kernel& kernel() { return *kernel_; }
    Trace& trace() { return trace_; }
    // The first module the loader starts: the options' module, or the list's first. A boot
    // whose list starts none has no module: ask module_at(0).
    Module& module() { return *module_at(0); }
    // The modules of the boot in the order the loader starts them: the n-th (from 0), or null
    // past the last. (No container to hold: a boot can end inside a call of a module.)
    Module* module_at(std::size_t n) const;
    const BootOptions& options() const { return options_; }
    // What module_start of module_at(n) returned, once it has.
    std::optional<int> start_result(std::size_t n = 0) const;
    // The start argument module_at(n) is given, its path on the stick.
    std::optional<std::string> start_path(std::size_t n) const;
    // Why the boot stopped: the fault of the first module whose code faulted, or the kernel's
    // stop of module code that ran on without a call; "" while nothing stopped it.
    std::string stopped() const;

    // Run on the loader's thread after module_start has returned, in order (the devices start
    // the game here).
    std::vector<std::function<void()>> after_start;
    // Add members to the end event, in order.
    std::vector<std::function<void(Json&)>> end_fields;

private:
    // One module the loader's thread starts, or a refused line of a list, and what its start
    // entry returned.
    struct Step : ListedModule {
        std::optional<int> result;
    };
    void start_system();
    void loader();
    const Step* step_of(std::size_t n) const;

    BootOptions options_;
    Trace trace_;
    std::string list_;
    std::vector<Step> steps_;
    std::unique_ptr<Kernel> kernel_; // destroyed first: its fibers go before the modules
};

} // namespace sim
