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
    // Runs the boot until virtual time `end`.
    void run_until(Time end);
    // Writes the end event ({"event":"end", the fields the devices add, "suspended":[ids]})
    // and flushes the trace.
    void finish();

    Kernel& kernel() { return *kernel_; }
    Trace& trace() { return trace_; }
    Module& module() { return *module_; }
    const BootOptions& options() const { return options_; }
    // module_start's result, once it has returned.
    std::optional<int> start_result() const { return start_result_; }

    // Run on the loader's thread after module_start has returned, in order (the devices start
    // the game here).
    std::vector<std::function<void()>> after_start;
    // Add members to the end event, in order.
    std::vector<std::function<void(Json&)>> end_fields;

private:
    BootOptions options_;
    Trace trace_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<Kernel> kernel_; // destroyed first: its fibers go before the module
    std::optional<int> start_result_;
};

} // namespace sim
