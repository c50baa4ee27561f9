#include "sim/mips_cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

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
    uc_hook_add(cpu->uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&MipsCpu::invalid_hook),
                cpu.get(), 1, 0);
    uc_hook_add(cpu->uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&MipsCpu::interrupt_hook), cpu.get(),
                1, 0);
    // Where each block of code starts: the emulator names no precise instruction for a bad
    // access or an address error, so the faulting one is found from its block.
    uc_hook_add(cpu->uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&MipsCpu::block_hook), cpu.get(), 1, 0);
    uc_ctl_exits_enable(cpu->uc_);
    return cpu;
}

MipsCpu::~MipsCpu() {
    if (uc_) uc_close(uc_);
}

bool MipsCpu::map(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error) {
    uc_err e = uc_mem_map_ptr(uc_, address, size, UC_PROT_ALL, host);
    if (e != UC_ERR_OK) {
        error = "cannot map " + std::to_string(size) + " bytes at " + hex(address) + ": " + uc_strerror(e);
        return false;
    }
    return true;
}

namespace {

std::uint64_t device_read(uc_engine*, std::uint64_t offset, unsigned size, void* memory) {
    std::uint64_t v = 0;
    std::memcpy(&v, static_cast<std::uint8_t*>(memory) + offset, size);
    return v;
}

void device_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* memory) {
    std::memcpy(static_cast<std::uint8_t*>(memory) + offset, &value, size);
}

} // namespace

bool MipsCpu::map_device(std::uint32_t address, std::uint8_t* host, std::size_t size, std::string& error) {
    uc_err e = uc_mmio_map(uc_, address, size, &device_read, host, &device_write, host);
    if (e != UC_ERR_OK) {
        error = "cannot map " + std::to_string(size) + " bytes of device memory at " + hex(address) + ": " +
                uc_strerror(e);
        return false;
    }
    return true;
}

void MipsCpu::set_exits(const std::vector<std::uint32_t>& exits) {
    std::vector<std::uint64_t> wide(exits.begin(), exits.end());
    uc_ctl_set_exits(uc_, wide.data(), wide.size());
}

void MipsCpu::set_stub_area(std::uint32_t begin, std::uint32_t end) {
    if (stub_hook_) uc_hook_del(uc_, stub_hook_);
    stub_hook_ = 0;
    if (begin >= end) return;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&MipsCpu::stub_hook), this, begin, end - 1);
    stub_hook_ = h;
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

std::uint32_t MipsCpu::word_at(std::uint32_t address) const {
    std::uint32_t w = 0;
    if (uc_mem_read(uc_, address, &w, sizeof w) != UC_ERR_OK) return 0;
    return w;
}

MipsCpu::Stop MipsCpu::run(std::uint32_t pc) {
    faulted_ = false;
    fault_access_ = 0;
    fault_unaligned_ = false;
    block_ = pc;
    fault_.clear();
    uc_err e = uc_emu_start(uc_, pc, 0, 0, 0);
    Stop stop;
    if (faulted_ || e != UC_ERR_OK) {
        stop.kind = Stop::Kind::fault;
        stop.pc = faulted_ ? fault_pc_ : this->pc();
        if (fault_access_ || fault_unaligned_) stop.pc = faulting_access(block_);
        stop.what = faulted_ ? fault_ : std::string(uc_strerror(e));
        stop.what += " at pc " + hex(stop.pc) + " (instruction " + hex(word_at(stop.pc)) + ")";
        return stop;
    }
    stop.pc = this->pc();
    return stop;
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

void MipsCpu::block_hook(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<MipsCpu*>(self)->block_ = static_cast<std::uint32_t>(address);
}

void MipsCpu::set_counting(bool on) {
    if (on == counting_) return;
    counting_ = on;
    if (on) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&MipsCpu::count_hook), this, 1, 0);
        count_hook_ = h;
    } else {
        uc_hook_del(uc_, count_hook_);
        count_hook_ = 0;
    }
}

void MipsCpu::count_hook(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    ++cpu->instructions_;
    if (cpu->on_instruction) cpu->on_instruction(cpu->on_instruction_context, static_cast<std::uint32_t>(address));
}

void MipsCpu::stub_hook(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    if (cpu->faulted_) return;
    cpu->faulted_ = true;
    cpu->fault_pc_ = static_cast<std::uint32_t>(address);
    cpu->fault_ = "call into the import stubs where no operation is bound,";
    uc_emu_stop(uc);
}

bool MipsCpu::invalid_hook(uc_struct*, int type, std::uint64_t address, int size, std::int64_t,
                           void* self) {
    auto* cpu = static_cast<MipsCpu*>(self);
    if (!cpu->faulted_) {
        cpu->faulted_ = true;
        cpu->fault_access_ = static_cast<std::uint32_t>(address);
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
