// The module as the handheld runs it: its kernel module image relocated into the handheld's
// memory, its import stubs bound by library and NID to the simulator's operations, and its MIPS
// code run on the CPU emulator, one context per simulated thread.
//
// Memory the module may touch (module addresses; everything else is unmapped, so a stray
// access stops the boot with its address and instruction):
//   0x04000000  the display's frame buffer, once the module has asked for it
//   0x08800000  the module, loaded at a 64 KiB boundary, .bss included; a later module of the
//               same boot (a stick's plug-in list starts several) at the next boundary after
//               the one before it
//   0x09F00000  the firmware extension's path buffer
//   0x09FF0000  the return page: an entry that returns here has returned to the simulator
//   0x0A000000  the threads' stacks, each followed by an unmapped gap that catches an overflow;
//               the stacks of every module of a boot in one row, so no two share an address
//
// Calls: the code of a thread runs on that thread's fiber until it reaches a bound stub; the
// emulator has then returned, and the call is served through the simulator's own operation
// (which may block the thread and switch fibers), with its arguments read by the platform's
// convention (EABI: $a0-$a3, $t0-$t3, a 64-bit argument in an aligned pair) and the pointers
// translated; its result goes to $v0 (and $v1), and the code goes on at $ra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/records.h"
#include "platform/types.h"
#include "sim/emulated/mips_cpu.h"

namespace qm::prx {
struct ModuleImage;
}

namespace sim {

struct Thread;

inline constexpr std::uint32_t kFrameBufferAddress = 0x04000000;
inline constexpr std::uint32_t kModuleBase = 0x08800000;
inline constexpr std::uint32_t kExtensionPathAddress = 0x09F00000;
inline constexpr std::uint32_t kExtensionPathSize = 0x10000;
inline constexpr std::uint32_t kReturnAddress = 0x09FF0000;
inline constexpr std::uint32_t kStackArea = 0x0A000000;
inline constexpr std::uint32_t kStackGap = 0x10000;

class EmulatedModule {
public:
    // Loads the image FILE. Its symbols (for tests and the `stop` event) come from the ELF file
    // it was made from, FILE with .elf for .prx or prx/NAME.elf beside it, when one is there.
    static std::unique_ptr<EmulatedModule> load(const std::string& file, std::string& error);
    // Loads an image already read (from the memory stick); messages call it `name`. It has no
    // symbols: the handheld knows only its entry and its module information.
    static std::unique_ptr<EmulatedModule> load(const std::string& name, std::span<const std::uint8_t> bytes,
                                                std::string& error);
    ~EmulatedModule();
    EmulatedModule(const EmulatedModule&) = delete;
    EmulatedModule& operator=(const EmulatedModule&) = delete;

    const SceModuleInfo& info() const;
    std::uint32_t start_address() const { return start_; }
    // " (NAME+0xOFFSET)" for the symbol of the ELF file that holds module address `pc`; "" when
    // none is known.
    std::string where(std::uint32_t pc) const;
    // A symbol's module address, from the ELF file; nullopt when unknown.
    std::optional<std::uint32_t> symbol_address(const std::string& name) const;
    bool has_symbols() const { return !symbols_.empty(); }
    const std::string& symbols_file() const { return symbols_file_; }

    // Runs the code at `entry` on the running simulated thread, with the argument block (len
    // bytes at argp) copied to the top of the thread's stack: entry(len, copy). Its result.
    int call(std::uint32_t entry, std::uint32_t len, const void* argp);

    // Module address <-> host memory. `host` is null unless [address, address + size) lies in
    // memory the module may touch; `address_of` maps the host memory the module was handed.
    std::uint8_t* host(std::uint32_t address, std::size_t size) const;
    std::optional<std::uint32_t> address_of(const void* host);
    // Bytes from `address` to the end of the memory that holds it (0: none does).
    std::size_t room(std::uint32_t address) const;

    // Why the boot stopped (a bad access, an unbound stub), or empty.
    const std::string& fault() const { return fault_; }
    // Stops the boot from module code: the trace gets a `fault` event and no thread runs again.
    // Only while call() runs (the serving of an import included): it unwinds to there.
    [[noreturn]] void stop_boot(const std::string& why);

    // Counting for the benchmarks: every context counts the instructions it executes; a
    // function given here is also timed call by call, from its entry to its return.
    void set_counting(bool on);
    std::uint64_t instructions(int thread_id) const;
    void profile(std::uint32_t function) { profiled_ = function; }
    // Instructions of each completed call of the profiled function, in order.
    const std::vector<std::uint64_t>& profiled_calls() const { return profiled_calls_; }

    // Called with the thread id, the operation's name and the thread's instruction count at
    // each import the module calls, before it is served.
    void (*on_import)(void* context, int thread_id, const char* op, std::uint64_t instructions) = nullptr;
    void* on_import_context = nullptr;

    // What serves a bound import: reads the arguments, calls the operation, sets the result.
    using Serve = void (*)(EmulatedModule& module, MipsCpu& cpu);
    // The host entry of every module thread: runs the thread's emulated entry.
    static int thread_entry(SceSize len, void* argp);
    void set_thread_entry(int thread_id, std::uint32_t entry) { thread_entries_[thread_id] = entry; }

private:
    struct Region {
        std::uint32_t address;
        std::uint8_t* host;
        std::size_t size;
        bool owned;
        bool data; // memory no code runs from (MipsCpu::map_data)
    };
    struct Binding {
        const char* op;
        Serve serve;
    };
    struct ThreadCode {
        EmulatedModule* module = nullptr;
        std::unique_ptr<MipsCpu> cpu;
        std::uint32_t stack_base = 0, stack_top = 0;
    };

    struct BootStopped {};

    EmulatedModule() = default;
    static std::unique_ptr<EmulatedModule> place(const std::string& name, const qm::prx::ModuleImage& image,
                                                 std::string& error);
    int run(Thread& thread, std::uint32_t entry, std::uint32_t len, const void* argp);
    [[noreturn]] void halt_boot();
    std::uint8_t* add_region(std::uint32_t address, std::size_t size, bool data, std::uint8_t* foreign = nullptr);
    ThreadCode& code_of(Thread& thread);
    static bool map_region(MipsCpu& cpu, const Region& r, std::string& error);
    void load_symbols(const std::string& file, std::uint32_t entry, std::uint32_t info);
    static void count_instruction(void* self, std::uint32_t pc);

    std::vector<Region> regions_;
    std::uint32_t base_ = kModuleBase;
    std::uint8_t* memory_ = nullptr; // the module's own memory, in one or two regions
    std::size_t memory_size_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t info_ = 0;
    std::uint32_t gp_ = 0;
    std::uint32_t stub_begin_ = 0, stub_end_ = 0;
    std::map<std::uint32_t, Binding> stubs_;
    std::vector<std::uint32_t> exits_;
    std::map<std::string, std::uint32_t> symbols_;
    std::string symbols_file_;
    std::map<int, ThreadCode> threads_;
    std::map<int, std::uint32_t> thread_entries_;
    std::string fault_;

    bool counting_ = false;
    std::uint32_t profiled_ = 0;
    MipsCpu* profiling_cpu_ = nullptr;
    std::uint32_t profile_return_ = 0;
    std::uint64_t profile_start_ = 0;
    std::vector<std::uint64_t> profiled_calls_;
};

} // namespace sim
