#include "sim/emulated/mips_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace sim {

namespace {

int uc_register(int r) { return UC_MIPS_REG_0 + r; }

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

const char* access_name(int type) {
    switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped memory";
    case UC_MEM_WRITE_PROT: return "write to protected memory";
    case UC_MEM_READ_PROT: return "read of protected memory";
    case UC_MEM_FETCH_PROT: return "instruction fetch from protected memory";
    default: return "access";
    }
}

// The emulator's numbers of the exceptions module code can raise.
const char* exception_name(std::uint32_t number) {
    switch (number) {
    case 12: return "address error on load or fetch (unaligned or kernel-only address)";
    case 13: return "address error on store (unaligned or kernel-only address)";
    case 17: return "syscall";
    case 18: return "break";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    default: return "CPU exception";
    }
}

// How far a run is followed again to find where it faulted, in blocks: far beyond the stretch
// between two imports of any module code we run.
constexpr std::uint64_t kReplayBlocks = std::uint64_t{1} << 24;

} // namespace

std::unique_ptr<MipsCpu> MipsCpu::create(std::string& error) {
    std::unique_ptr<MipsCpu> cpu(new MipsCpu());
    uc_err e = uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &cpu->uc_);
    if (e != UC_ERR_OK) {
        error = std::string("the CPU emulator cannot make a MIPS context: ") + uc_strerror(e);
        cpu->uc_ = nullptr;
        return nullptr;
    }
    uc_hook h;
    // The store hook first: a store to data memory it writes is no fault.
    uc_hook_add(cpu->uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&MipsCpu::store_hook), cpu.get(),
                1, 0);
    uc_hook_add(cpu->uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&MipsCpu::invalid_hook),
                cpu.get(), 1, 0);
    uc_hook_add(cpu->uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&MipsCpu::interrupt_hook), cpu.get(),
                1, 0);
    // No exits of the emulator's own: with the mechanism on and the list empty, a run stops
    // only where a hook stops it.
    uc_ctl_exits_enable(cpu->uc_);
    return cpu;
}

MipsCpu::~MipsCpu() {
    if (!uc_) return;
    // A page that holds translated code and takes stores (the module's last code and its first
    // .bss share one) gets a bitmap of its code, which uc_close does not free; flushing the
    // translated code first frees it.
    uc_ctl_flush_tlb(uc_);
    uc_close(uc_);
}

bool MipsCpu::map(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error) {
    uc_err e = uc_mem_map_ptr(uc_, address, size, UC_PROT_ALL, host);
    if (e != UC_ERR_OK) {
        error = "cannot map " + std::to_string(size) + " bytes at " + hex(address) + ": " + uc_strerror(e);
        return false;
    }
    code_.emplace_back(address, std::uint64_t{address} + size);
    return true;
}

bool MipsCpu::map_data(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error) {
    uc_err e = uc_mem_map_ptr(uc_, address, size, UC_PROT_ALL, host);
    // Read-only to the emulator, which then drops its own write of each store the hook made.
    if (e == UC_ERR_OK) e = uc_mem_protect(uc_, address, size, UC_PROT_READ);
    if (e != UC_ERR_OK) {
        error = "cannot map " + std::to_string(size) + " bytes of data memory at " + hex(address) + ": " +
                uc_strerror(e);
        return false;
    }
    data_.push_back(Data{address, std::uint64_t{address} + size, host});
    last_data_ = nullptr; // the vector may have moved
    return true;
}

void MipsCpu::set_exits(const std::vector<std::uint32_t>& exits) {
    exits_ = exits;
    std::sort(exits_.begin(), exits_.end());
    watch();
}

void MipsCpu::set_stub_area(std::uint32_t begin, std::uint32_t end) {
    stub_begin_ = begin;
    stub_end_ = end;
    watch();
}

void MipsCpu::watch() {
    // The emulator calls a code hook only from the code it translates inside the hook's range,
    // so these cost nothing elsewhere. The count hook comes after them: an exit stops the run
    // before the hooks behind it are called, and so is not counted.
    for (std::size_t h : watch_hooks_) uc_hook_del(uc_, h);
    watch_hooks_.clear();
    if (count_hook_) uc_hook_del(uc_, count_hook_);
    count_hook_ = 0;
    auto add = [this](std::uint32_t first, std::uint32_t last) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&MipsCpu::exit_hook), this, first, last);
        watch_hooks_.push_back(h);
    };
    if (stub_begin_ < stub_end_) add(stub_begin_, stub_end_ - 1);
    for (std::uint32_t e : exits_)
        if (e < stub_begin_ || e >= stub_end_) add(e, e);
    if (counting_) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&MipsCpu::count_hook), this, 1, 0);
        count_hook_ = h;
    }
}

std::uint32_t MipsCpu::reg(int r) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, uc_register(r), &v);
    return v;
}

void MipsCpu::set_reg(int r, std::uint32_t value) { uc_reg_write(uc_, uc_register(r), &value); }

std::uint32_t MipsCpu::pc() const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &v);
    return v;
}

namespace {

// The registers of MipsCpu::Registers, in order (not constant: the emulator takes int*).
constinit std::array<int, 33> g_register_ids = [] {
    std::array<int, 33> ids{};
    for (int r = 1; r < 32; ++r) ids[r - 1] = UC_MIPS_REG_0 + r;
    ids[31] = UC_MIPS_REG_HI;
    ids[32] = UC_MIPS_REG_LO;
    return ids;
}();

} // namespace

MipsCpu::Registers MipsCpu::registers() const {
    Registers regs{};
    void* at[33];
    for (int i = 0; i < 33; ++i) at[i] = &regs.r[i];
    uc_reg_read_batch(uc_, g_register_ids.data(), at, 33);
    return regs;
}

void MipsCpu::set_registers(const Registers& regs) {
    void* at[33];
    Registers copy = regs;
    for (int i = 0; i < 33; ++i) at[i] = &copy.r[i];
    uc_reg_write_batch(uc_, g_register_ids.data(), at, 33);
}

std::uint32_t MipsCpu::word_at(std::uint32_t address) const {
    std::uint32_t w = 0;
    if (uc_mem_read(uc_, address, &w, sizeof w) != UC_ERR_OK) return 0;
    return w;
}

MipsCpu::Stop MipsCpu::run(std::uint32_t pc) {
    exited_ = false;
    faulted_ = false;
    fault_access_ = 0;
    fault_fetch_ = false;
    fault_unaligned_ = false;
    fault_.clear();
    // Kept for the faults the emulator reports without the block they happened in.
    const Registers start = registers();
    uc_err e = uc_emu_start(uc_, pc, 0, 0, 0);
    Stop stop;
    if (faulted_ || e != UC_ERR_OK) {
        stop.kind = Stop::Kind::fault;
        stop.what = faulted_ ? fault_ : std::string(uc_strerror(e));
        if (fault_unaligned_ || fault_fetch_) {
            // The emulator's pc is gone (overwritten as it raises the exception, or the fetch's
            // own address); the block is found by following the run again.
            std::optional<std::uint32_t> block = replayed_block(pc, start);
            stop.pc = !block ? pc : fault_fetch_ ? *block : faulting_access(*block);
        } else if (fault_access_) {
            // After a bad access the emulator's pc is the start of the block that made it.
            stop.pc = faulting_access(this->pc());
        } else {
            stop.pc = faulted_ ? fault_pc_ : this->pc();
        }
        stop.what += " at pc " + hex(stop.pc) + " (instruction " + hex(word_at(stop.pc)) + ")";
        return stop;
    }
    stop.pc = exited_ ? exit_pc_ : this->pc();
    if (!exited_ && interrupted_.exchange(false)) {
        stop.kind = Stop::Kind::interrupted;
        stop.what = "pc " + hex(stop.pc) + " (instruction " + hex(word_at(stop.pc)) + ")";
    }
    return stop;
}

void MipsCpu::interrupt(void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    cpu->interrupted_ = true;
    uc_emu_stop(cpu->uc_);
}

std::optional<std::uint32_t> MipsCpu::replayed_block(std::uint32_t pc, const Registers& start) {
    // The run is followed again from where it began, block by block, on memory as the fault
    // left it; the same fault with the same registers names its block. Code that read back what
    // the run wrote before the fault may go another way the second time: then only the start
    // of the run is known, and named. The boot stops at the fault, so nothing runs after this.
    const Registers at_fault = registers();
    const std::string what = fault_;
    const bool unaligned = fault_unaligned_, fetch = fault_fetch_;
    const std::uint32_t access = fault_access_;
    const std::uint64_t counted = instructions_;
    set_registers(start);
    exited_ = faulted_ = fault_unaligned_ = fault_fetch_ = false;
    block_ = pc;
    blocks_left_ = kReplayBlocks;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&MipsCpu::block_hook), this, 1, 0);
    // The code translated so far calls no block hook: it goes (the emulator's flush of all it
    // translated costs far more, in clearing its code buffer).
    for (const auto& [begin, end] : code_) uc_ctl_remove_cache(uc_, begin, end);
    uc_emu_start(uc_, pc, 0, 0, 0);
    uc_hook_del(uc_, h);
    const Registers again = registers();
    const bool same = faulted_ && fault_ == what && fault_unaligned_ == unaligned && fault_fetch_ == fetch &&
                      std::equal(std::begin(again.r), std::end(again.r), std::begin(at_fault.r));
    fault_ = what;
    fault_unaligned_ = unaligned;
    fault_fetch_ = fetch;
    fault_access_ = access;
    instructions_ = counted;
    if (!same) return std::nullopt;
    return block_;
}

std::uint32_t MipsCpu::faulting_access(std::uint32_t block) const {
    // The first load or store of the block whose address is the one that failed (or, after an
    // address error, is not aligned to its width), by the registers as they stand: the
    // emulator writes them back before every access that can fail.
    for (std::uint32_t at = block; at < block + 4 * 256; at += 4) {
        std::uint32_t w = word_at(at);
        std::uint32_t op = w >> 26;
        unsigned width = 0;
        bool aligned_only = true;
        switch (op) {
        case 0x20: case 0x24: case 0x28: width = 1; break;                     // lb lbu sb
        case 0x21: case 0x25: case 0x29: width = 2; break;                     // lh lhu sh
        case 0x23: case 0x2B: case 0x30: case 0x38: case 0x31: case 0x39: width = 4; break;
        case 0x22: case 0x26: case 0x2A: case 0x2E: width = 4; aligned_only = false; break; // lwl lwr swl swr
        default: continue;
        }
        std::uint32_t base = reg(static_cast<int>((w >> 21) & 31));
        std::uint32_t address = base + static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
        if (fault_unaligned_) {
            if (aligned_only && address % width != 0) return at;
        } else if (fault_access_ >= (address & ~3u) && fault_access_ < address + width) {
            return at;
        }
    }
    return block;
}

void MipsCpu::set_counting(bool on) {
    if (on == counting_) return;
    counting_ = on;
    watch();
}

void MipsCpu::count_hook(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    ++cpu->instructions_;
    if (cpu->on_instruction) cpu->on_instruction(cpu->on_instruction_context, static_cast<std::uint32_t>(address));
}

void MipsCpu::block_hook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    cpu->block_ = static_cast<std::uint32_t>(address);
    if (--cpu->blocks_left_ == 0) uc_emu_stop(uc);
}

void MipsCpu::exit_hook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    if (cpu->faulted_ || cpu->exited_) return;
    std::uint32_t at = static_cast<std::uint32_t>(address);
    if (std::binary_search(cpu->exits_.begin(), cpu->exits_.end(), at)) {
        cpu->exited_ = true;
        cpu->exit_pc_ = at;
    } else {
        cpu->faulted_ = true;
        cpu->fault_pc_ = at;
        cpu->fault_ = "call into the import stubs where no operation is bound,";
    }
    // Before the instruction executes: the emulator leaves the block right after its hooks.
    uc_emu_stop(uc);
}

bool MipsCpu::store_hook(uc_struct*, int, std::uint64_t address, int size, std::int64_t value, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    const std::uint64_t end = address + static_cast<std::uint64_t>(size);
    const Data* d = cpu->last_data_;
    if (!d || address < d->address || end > d->end) {
        d = nullptr;
        for (const Data& each : cpu->data_)
            if (address >= each.address && end <= each.end) d = &each;
        if (!d) return false; // a fault: the invalid hook after this one tells it
        cpu->last_data_ = d;
    }
    std::uint8_t* at = d->host + (address - d->address);
    // The value's low bytes, little-endian as the handheld stores them (and as this host is).
    switch (size) {
    case 1: *at = static_cast<std::uint8_t>(value); break;
    case 2: { std::uint16_t v = static_cast<std::uint16_t>(value); std::memcpy(at, &v, 2); break; }
    case 4: { std::uint32_t v = static_cast<std::uint32_t>(value); std::memcpy(at, &v, 4); break; }
    default: std::memcpy(at, &value, static_cast<std::size_t>(size)); break;
    }
    return true;
}

bool MipsCpu::invalid_hook(uc_struct*, int type, std::uint64_t address, int size, std::int64_t,
                           void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    if (!cpu->faulted_) {
        cpu->faulted_ = true;
        cpu->fault_access_ = static_cast<std::uint32_t>(address);
        cpu->fault_fetch_ = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        cpu->fault_ = std::string(access_name(type)) + ", " + std::to_string(size) + (size == 1 ? " byte at " : " bytes at ") +
                      hex(static_cast<std::uint32_t>(address)) + ",";
    }
    return false;
}

void MipsCpu::interrupt_hook(uc_struct* uc, std::uint32_t number, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    if (!cpu->faulted_) {
        cpu->faulted_ = true;
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        cpu->fault_pc_ = pc;
        cpu->fault_unaligned_ = number == 12 || number == 13;
        cpu->fault_ = std::string(exception_name(number)) + " (exception " + std::to_string(number) + ")";
    }
    uc_emu_stop(uc);
}

} // namespace sim
