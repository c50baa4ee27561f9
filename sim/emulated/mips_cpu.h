// One CPU context of the handheld: a 32-bit little-endian MIPS core on the CPU emulator, with
// host memory mapped into its address space. Every simulated thread that runs module code has
// a context of its own; all of them map the same host memory.
//
// A run goes until the program counter reaches one of the exits (a bound import stub, or the
// return address the caller planted), before that instruction executes; or until the code
// faults: an access outside the mapped memory, an exception, or a jump into the stub area
// where no import is bound. Nothing in here ever switches fibers: the caller serves what the
// run stopped for once the emulator has returned.
//
// What the emulator keeps across runs: the exits are code hooks on the exit addresses, not the
// emulator's own list of exits, which it would drop the translated code around after every run
// (and the module enters and leaves the emulator at every import it calls). Translated code
// stays until the module stores into the page that holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct uc_struct;

namespace sim {

// Register numbers of the MIPS core.
enum MipsReg : int {
    kRegV0 = 2, kRegV1 = 3, kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7,
    kRegT0 = 8, kRegT1 = 9, kRegT2 = 10, kRegT3 = 11, kRegGp = 28, kRegSp = 29, kRegRa = 31,
};

class MipsCpu {
public:
    // Null, with the reason in `error`, when the emulator cannot make a context.
    static std::unique_ptr<MipsCpu> create(std::string& error);
    ~MipsCpu();
    MipsCpu(const MipsCpu&) = delete;
    MipsCpu& operator=(const MipsCpu&) = delete;

    // Maps `size` bytes of host memory at `address` (both multiples of the 4 KiB page).
    bool map(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error);
    // The same for memory no code runs from (data, stacks, the frame buffer): the code reads it
    // directly and its stores are written into it here, one by one. The emulator makes every
    // store to plain memory first look for translated code to drop on its page (a search that
    // allocates, store after store); memory it holds read-only it hands each store to a hook
    // instead, which costs a fraction of that.
    bool map_data(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error);
    // Where a run stops: the bound stubs and return addresses. Replaces the previous set.
    void set_exits(const std::vector<std::uint32_t>& exits);
    // The stub area: reaching an address in [begin, end) that is not an exit is a fault.
    void set_stub_area(std::uint32_t begin, std::uint32_t end);

    std::uint32_t reg(int r) const;
    void set_reg(int r, std::uint32_t value);
    std::uint32_t pc() const;

    struct Stop {
        // exit, fault, or stopped by interrupt() (a spin: code that ran on without reaching an
        // exit).
        enum class Kind { exit, fault, interrupted } kind = Kind::exit;
        std::uint32_t pc = 0;      // the exit reached, the faulting instruction's address, or
                                   // the instruction the run was interrupted at
        std::string what;          // for a fault: what went wrong, with the address it touched
    };
    // Runs from `pc` until an exit or a fault.
    Stop run(std::uint32_t pc);
    // Stops the run under way at its next block, as an interrupted one; `self` is the context.
    // Does only what a signal handler may (the kernel's processor-time tick calls it).
    static void interrupt(void* self);

    // Instructions executed by this context while counting is on (off by default: it costs a
    // callback per instruction). The exits are not counted: they do not execute.
    void set_counting(bool on);
    std::uint64_t instructions() const { return instructions_; }
    // Called at every instruction while counting is on, with its address.
    void (*on_instruction)(void* context, std::uint32_t pc) = nullptr;
    void* on_instruction_context = nullptr;

private:
    struct Data {
        std::uint64_t address, end;
        std::uint8_t* host;
    };
    // The registers a run starts from, to run it again when its fault needs finding.
    struct Registers {
        std::uint32_t r[33]; // $1-$31, HI, LO
    };

    MipsCpu() = default;
    void watch();
    Registers registers() const;
    void set_registers(const Registers& regs);
    // The block of the fault the run from `pc` ended in; nullopt when following it again
    // does not end in the same fault.
    std::optional<std::uint32_t> replayed_block(std::uint32_t pc, const Registers& start);
    static void count_hook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void block_hook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void exit_hook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
    static bool store_hook(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                           void* self);
    static bool invalid_hook(uc_struct* uc, int type, std::uint64_t address, int size,
                             std::int64_t value, void* self);
    static void interrupt_hook(uc_struct* uc, std::uint32_t number, void* self);
    std::uint32_t word_at(std::uint32_t address) const;
    std::uint32_t faulting_access(std::uint32_t block) const;

    uc_struct* uc_ = nullptr;
    std::vector<std::size_t> watch_hooks_; // the exits' and the stub area's, then the count hook
    std::size_t count_hook_ = 0;
    std::vector<std::uint32_t> exits_;     // sorted
    std::uint32_t stub_begin_ = 0, stub_end_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> code_; // plain memory, [begin, end)
    std::vector<Data> data_;
    const Data* last_data_ = nullptr;      // where the last store went: the next is likely there too
    bool counting_ = false;
    std::uint64_t instructions_ = 0;
    // While a run is followed again: the block running, and how many more may.
    std::uint32_t block_ = 0;
    std::uint64_t blocks_left_ = 0;
    // What a hook saw, for the run that is under way.
    bool exited_ = false;
    std::uint32_t exit_pc_ = 0;
    bool faulted_ = false;
    std::atomic<bool> interrupted_{false};
    std::uint32_t fault_pc_ = 0;
    std::uint32_t fault_access_ = 0; // the address of a bad access
    bool fault_fetch_ = false;       // the bad access fetched an instruction
    bool fault_unaligned_ = false;   // an address error
    std::string fault_;
};

} // namespace sim
