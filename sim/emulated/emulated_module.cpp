#include "sim/emulated/emulated_module.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/memory.h"
#include "platform/operations.h"
#include "platform/platform.h"
#include "sim/devices/devices.h"
#include "sim/kernel/kernel.h"
#include "target/prx/elf_input.h"
#include "target/prx/image_format.h"
#include "target/prx/module_image.h"

namespace sim {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kMinStack = 4096;

std::size_t page_round(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// ---- the arguments of one import call, by the platform's convention ------------------------

struct Args {
    EmulatedModule& m;
    MipsCpu& cpu;
    const char* op;

    // Argument i (0 to 7): $a0-$a3, then $t0-$t3.
    std::uint32_t word(int i) const { return cpu.reg(i < 4 ? kRegA0 + i : kRegT0 + (i - 4)); }
    int i32(int i) const { return static_cast<int>(word(i)); }
    // A pointer argument to `size` bytes: null stays null; one that reaches outside the
    // module's memory stops the boot, as the access would on the handheld.
    template <class T = void> T* ptr(int i, std::size_t size) const {
        std::uint32_t a = word(i);
        if (a == 0) return nullptr;
        std::uint8_t* h = m.host(a, size ? size : 1);
        if (!h)
            m.stop_boot(std::string(op) + " was passed " + hex(a) + " (argument " + std::to_string(i + 1) +
                        ", " + std::to_string(size) + " bytes), outside the memory the module may touch," +
                        called_at());
        return reinterpret_cast<T*>(h);
    }
    // A NUL-terminated string argument: it must end inside the module's memory.
    char* str(int i) const {
        std::uint32_t a = word(i);
        if (a == 0) return nullptr;
        std::uint8_t* h = m.host(a, 1);
        if (h && std::memchr(h, 0, m.room(a))) return reinterpret_cast<char*>(h);
        m.stop_boot(std::string(op) + " was passed a string at " + hex(a) + " (argument " + std::to_string(i + 1) +
                    ") that does not end inside the memory the module may touch," + called_at());
    }
    // The call's own instruction: the jal before the delay slot $ra returns past.
    std::string called_at() const {
        std::uint32_t at = cpu.reg(kRegRa) - 8;
        std::uint32_t word = 0;
        if (const std::uint8_t* h = m.host(at, 4)) std::memcpy(&word, h, 4);
        return " called at pc " + hex(at) + " (instruction " + hex(word) + ")";
    }
    void ret(std::uint32_t v) const { cpu.set_reg(kRegV0, v); }
    void ret64(std::int64_t v) const {
        cpu.set_reg(kRegV0, static_cast<std::uint32_t>(v));
        cpu.set_reg(kRegV1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    }
};

Args args(EmulatedModule& m, MipsCpu& cpu, const char* op) { return Args{m, cpu, op}; }

// ---- the operations, as module code calls them ----------------------------------------------

#define QM_SERVE(name) void serve_##name(EmulatedModule& m, MipsCpu& cpu)
#define QM_ARGS(name) const Args a = args(m, cpu, #name)

QM_SERVE(sceKernelCreateThread) {
    QM_ARGS(sceKernelCreateThread);
    // Every module thread enters the simulator at the same host entry, which runs the
    // thread's own entry address on the emulator.
    std::uint32_t entry = a.word(1);
    SceUID id = sceKernelCreateThread(a.str(0), entry ? &EmulatedModule::thread_entry : nullptr, a.i32(2),
                                      a.i32(3), a.word(4), a.ptr<SceKernelThreadOptParam>(5, 4));
    if (id >= 0) m.set_thread_entry(id, entry);
    a.ret(static_cast<std::uint32_t>(id));
}

QM_SERVE(sceKernelStartThread) {
    QM_ARGS(sceKernelStartThread);
    std::uint32_t len = a.word(1);
    a.ret(sceKernelStartThread(a.i32(0), len, a.ptr(2, len)));
}

QM_SERVE(sceKernelDelayThread) {
    QM_ARGS(sceKernelDelayThread);
    a.ret(sceKernelDelayThread(a.word(0)));
}

QM_SERVE(sceKernelGetThreadId) {
    QM_ARGS(sceKernelGetThreadId);
    a.ret(sceKernelGetThreadId());
}

QM_SERVE(sceKernelGetThreadmanIdList) {
    QM_ARGS(sceKernelGetThreadmanIdList);
    int capacity = a.i32(2);
    std::size_t bytes = capacity > 0 ? static_cast<std::size_t>(capacity) * sizeof(SceUID) : 0;
    a.ret(sceKernelGetThreadmanIdList(a.i32(0), a.ptr<SceUID>(1, bytes), capacity, a.ptr<int>(3, sizeof(int))));
}

QM_SERVE(sceKernelSuspendThread) {
    QM_ARGS(sceKernelSuspendThread);
    a.ret(sceKernelSuspendThread(a.i32(0)));
}

QM_SERVE(sceKernelResumeThread) {
    QM_ARGS(sceKernelResumeThread);
    a.ret(sceKernelResumeThread(a.i32(0)));
}

QM_SERVE(sceCtrlPeekBufferPositive) {
    QM_ARGS(sceCtrlPeekBufferPositive);
    int count = a.i32(1);
    std::size_t bytes = count > 0 ? static_cast<std::size_t>(count) * sizeof(SceCtrlData) : 0;
    a.ret(sceCtrlPeekBufferPositive(a.ptr<SceCtrlData>(0, bytes), count));
}

QM_SERVE(sceIoOpen) {
    QM_ARGS(sceIoOpen);
    a.ret(sceIoOpen(a.str(0), a.i32(1), a.i32(2)));
}

QM_SERVE(sceIoRead) {
    QM_ARGS(sceIoRead);
    std::uint32_t size = a.word(2);
    a.ret(sceIoRead(a.i32(0), a.ptr(1, size), size));
}

QM_SERVE(sceIoLseek) {
    QM_ARGS(sceIoLseek);
    // The 64-bit offset takes the aligned pair $a2:$a3 ($a1 stays unused); whence follows.
    SceOff offset = static_cast<SceOff>(std::uint64_t{a.word(2)} | std::uint64_t{a.word(3)} << 32);
    a.ret64(sceIoLseek(a.i32(0), offset, a.i32(4)));
}

QM_SERVE(sceIoClose) {
    QM_ARGS(sceIoClose);
    a.ret(sceIoClose(a.i32(0)));
}

QM_SERVE(sceIoDopen) {
    QM_ARGS(sceIoDopen);
    a.ret(sceIoDopen(a.str(0)));
}

QM_SERVE(sceIoDread) {
    QM_ARGS(sceIoDread);
    a.ret(sceIoDread(a.i32(0), a.ptr<SceIoDirent>(1, sizeof(SceIoDirent))));
}

QM_SERVE(sceIoDclose) {
    QM_ARGS(sceIoDclose);
    a.ret(sceIoDclose(a.i32(0)));
}

QM_SERVE(sceIoDevctl) {
    QM_ARGS(sceIoDevctl);
    int inlen = a.i32(3), outlen = a.i32(5);
    a.ret(sceIoDevctl(a.str(0), a.word(1), a.ptr(2, inlen > 0 ? inlen : 0), inlen,
                      a.ptr(4, outlen > 0 ? outlen : 0), outlen));
}

QM_SERVE(sceDisplayWaitVblankStart) {
    QM_ARGS(sceDisplayWaitVblankStart);
    a.ret(sceDisplayWaitVblankStart());
}

QM_SERVE(sceDisplayGetMode) {
    QM_ARGS(sceDisplayGetMode);
    a.ret(sceDisplayGetMode(a.ptr<int>(0, 4), a.ptr<int>(1, 4), a.ptr<int>(2, 4)));
}

QM_SERVE(sceDisplayGetFrameBuf) {
    QM_ARGS(sceDisplayGetFrameBuf);
    // The module's slot holds a module address; the operation hands out a host pointer, which
    // goes back as the module address of the frame buffer. A call that writes nothing leaves
    // the slot as it was.
    auto* slot = a.ptr<std::uint32_t>(0, 4);
    static char untouched;
    void* top = &untouched;
    int r = sceDisplayGetFrameBuf(slot ? &top : nullptr, a.ptr<int>(1, 4), a.ptr<int>(2, 4), a.i32(3));
    if (slot && top != &untouched) {
        std::optional<std::uint32_t> address = top ? m.address_of(top) : std::uint32_t{0};
        if (!address) m.stop_boot("sceDisplayGetFrameBuf handed out memory the module cannot be given");
        std::memcpy(slot, &*address, 4);
    }
    a.ret(static_cast<std::uint32_t>(r));
}

QM_SERVE(sceKernelDcacheWritebackAll) {
    (void)m;
    (void)cpu;
    sceKernelDcacheWritebackAll();
}

QM_SERVE(sceSysconReadAlarm) {
    QM_ARGS(sceSysconReadAlarm);
    a.ret(sceSysconReadAlarm(a.ptr<std::uint32_t>(0, 4)));
}

QM_SERVE(sceSysconWriteAlarm) {
    QM_ARGS(sceSysconWriteAlarm);
    a.ret(sceSysconWriteAlarm(a.word(0)));
}

QM_SERVE(sceSysconReadClock) {
    QM_ARGS(sceSysconReadClock);
    a.ret(sceSysconReadClock(a.ptr<std::uint32_t>(0, 4)));
}

QM_SERVE(scePowerRequestSuspend) {
    QM_ARGS(scePowerRequestSuspend);
    a.ret(scePowerRequestSuspend());
}

QM_SERVE(sceUmdSetDriveStatus) {
    QM_ARGS(sceUmdSetDriveStatus);
    a.ret(sceUmdSetDriveStatus(a.i32(0)));
}

QM_SERVE(sctrlSEGetConfig) {
    QM_ARGS(sctrlSEGetConfig);
    a.ret(sctrlSEGetConfig(a.ptr<ExtensionConfig>(0, sizeof(ExtensionConfig))));
}

QM_SERVE(extension_get_image_path) {
    QM_ARGS(extension_get_image_path);
    // The extension's path lives in its own buffer, which the module reads through the module
    // address of that buffer. A result that is no address of the handheld's memory (null, or
    // the value of a failure) reaches the module as it is.
    char* path = extension_get_image_path();
    if (!handheld_memory_holds(path)) {
        a.ret(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(path)));
        return;
    }
    std::uint8_t* buffer = m.host(kExtensionPathAddress, kExtensionPathSize);
    std::size_t n = strnlen(path, kExtensionPathSize - 1);
    std::memcpy(buffer, path, n);
    buffer[n] = 0;
    a.ret(kExtensionPathAddress);
}

QM_SERVE(sctrlSEUmountUmd) {
    QM_ARGS(sctrlSEUmountUmd);
    a.ret(sctrlSEUmountUmd());
}

QM_SERVE(sctrlSESetDiscOut) {
    QM_ARGS(sctrlSESetDiscOut);
    a.ret(sctrlSESetDiscOut(a.i32(0)));
}

QM_SERVE(sctrlSEMountUmdFromFile) {
    QM_ARGS(sctrlSEMountUmdFromFile);
    a.ret(sctrlSEMountUmdFromFile(a.str(0), a.i32(1), a.i32(2)));
}

QM_SERVE(extension_set_image_path) {
    QM_ARGS(extension_set_image_path);
    a.ret(extension_set_image_path(a.str(0)));
}

#undef QM_SERVE
#undef QM_ARGS

// Every operation of the list has its server here: a new row without one does not build.
struct ServedOperation {
    const char* name;
    EmulatedModule::Serve serve;
};
#define QM_SERVED(library, flags, name, nid) {#name, &serve_##name},
constexpr ServedOperation kServed[] = {QM_PLATFORM_OPERATIONS(QM_SERVED)};
#undef QM_SERVED

EmulatedModule::Serve served(std::string_view name) {
    for (const ServedOperation& s : kServed)
        if (name == s.name) return s.serve;
    return nullptr;
}

std::uint8_t* map_anonymous(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("quillomaret-sim: module memory");
        std::abort();
    }
    return static_cast<std::uint8_t*>(p);
}

} // namespace

// ---- loading ---------------------------------------------------------------------------------

namespace {

// The modules loaded on this host thread, in the order they were loaded: one boot's (a boot
// owns its host thread). Each later module takes the next place after the one before it, and
// every module's thread stacks come from one row.
struct Loaded {
    std::vector<EmulatedModule*> modules;
    std::uint32_t next_stack = kStackArea;
};
thread_local Loaded g_loaded;

constexpr std::uint32_t kModuleAlign = 0x10000;

} // namespace

std::unique_ptr<EmulatedModule> EmulatedModule::load(const std::string& file, std::string& error) {
    qm::prx::ImageFault fault;
    std::optional<qm::prx::ModuleImage> image = qm::prx::read_module_image_file(file, fault);
    if (!image) {
        error = fault.unread() ? fault.detail : file + ": not a module image the handheld loads: " + fault.message();
        return nullptr;
    }
    std::unique_ptr<EmulatedModule> m = place(file, *image, error);
    if (m) m->load_symbols(file, image->entry, image->module_info_address);
    return m;
}

std::unique_ptr<EmulatedModule> EmulatedModule::load(const std::string& name, std::span<const std::uint8_t> bytes,
                                                     std::string& error) {
    qm::prx::ImageFault fault;
    std::optional<qm::prx::ModuleImage> image = qm::prx::read_module_image(bytes, fault);
    if (!image) {
        error = name + ": not a module image the handheld loads: " + fault.message();
        return nullptr;
    }
    return place(name, *image, error);
}

std::unique_ptr<EmulatedModule> EmulatedModule::place(const std::string& file, const qm::prx::ModuleImage& image,
                                                      std::string& error) {
    std::unique_ptr<EmulatedModule> m(new EmulatedModule());
    // The first module at the start of the modules' place, each later one after the last.
    std::uint32_t base = kModuleBase;
    for (const EmulatedModule* other : g_loaded.modules)
        base = std::max<std::uint32_t>(base, static_cast<std::uint32_t>(
                                                 (other->base_ + other->memory_size_ + kModuleAlign - 1) /
                                                 kModuleAlign * kModuleAlign));
    m->base_ = base;

    std::vector<std::uint8_t> memory = qm::prx::relocated_memory(image, base);
    std::size_t size = page_round(std::max<std::size_t>(memory.size(), 1));
    // The modules' place runs up to the extension's path; the modules before this one took the
    // start of it.
    const std::uint32_t room = base < kExtensionPathAddress ? kExtensionPathAddress - base : 0;
    if (size > room) {
        const std::size_t before = g_loaded.modules.size();
        const std::string takes = file + ": the module takes " + std::to_string(memory.size()) + " bytes";
        const std::string modules = std::to_string(before) + (before == 1 ? " module loaded before it leaves"
                                                                          : " modules loaded before it leave");
        if (before == 0)
            error = takes + ", more than the " + std::to_string(room) + " bytes of the modules' place";
        else if (room == 0)
            error = takes + ", and the " + modules + " no room in the modules' place";
        else
            error = takes + ", more than the " + std::to_string(room) + " bytes the " + modules +
                    " of the modules' place";
        return nullptr;
    }
    // The module in one piece of host memory, mapped in two: the pages up to its first
    // writable section, and at least all its code, as plain memory (code runs only there);
    // the rest as data memory, where the emulator's stores cost far less.
    std::uint32_t writable = static_cast<std::uint32_t>(size), code_end = 0;
    for (const qm::prx::ImageSection& sec : image.sections) {
        if (!sec.allocated() || sec.size == 0) continue;
        if (sec.flags & SHF_WRITE) writable = std::min(writable, sec.addr);
        if (sec.executable()) code_end = std::max(code_end, sec.addr + sec.size);
    }
    writable = std::max<std::uint32_t>(writable / kPage * kPage, static_cast<std::uint32_t>(page_round(code_end)));
    m->memory_ = map_anonymous(size);
    m->memory_size_ = size;
    std::memcpy(m->memory_, memory.data(), memory.size());
    if (writable > 0) m->add_region(base, writable, false, m->memory_);
    if (writable < size) m->add_region(base + writable, size - writable, true, m->memory_ + writable);
    m->add_region(kExtensionPathAddress, kExtensionPathSize, true);
    // Plain memory: the run stops at its first instruction, which the emulator must translate.
    m->add_region(kReturnAddress, kPage, false);

    m->start_ = base + image.entry;
    m->info_ = base + image.module_info_address;
    m->gp_ = base + image.gp;

    // The imports: every stub bound by library and NID, all of them inside the stub section.
    const qm::prx::ImageSection* stubs = image.section(qm::prx::kStubSection);
    if (stubs) {
        m->stub_begin_ = base + stubs->addr;
        m->stub_end_ = m->stub_begin_ + stubs->size;
    }
    for (const qm::prx::ImportEntry& entry : image.imports) {
        for (const qm::prx::ImportedFunction& f : entry.functions) {
            char nid[16];
            std::snprintf(nid, sizeof nid, "0x%08X", f.operation ? f.operation->nid : 0u);
            std::string which = "library " + entry.library + ", NID " + nid;
            Serve serve = f.operation && f.operation->library == entry.library ? served(f.operation->name) : nullptr;
            if (!serve) {
                error = file + ": the import of " + which + " names no operation of the simulator";
                return nullptr;
            }
            std::uint32_t stub = base + f.stub;
            if (stub < m->stub_begin_ || stub + qm::prx::kStubSize > m->stub_end_) {
                error = file + ": the stub of " + which + " lies outside " + qm::prx::kStubSection;
                return nullptr;
            }
            if (!m->stubs_.emplace(stub, Binding{f.operation->name.data(), serve}).second) {
                error = file + ": two imports share the stub at " + hex(stub);
                return nullptr;
            }
            m->exits_.push_back(stub);
        }
    }
    // Every stub of the section belongs to an import: code that calls one bound to none would
    // find nothing there on the handheld.
    for (std::uint32_t at = m->stub_begin_; at < m->stub_end_; at += qm::prx::kStubSize)
        if (!m->stubs_.count(at)) {
            error = file + ": the stub at " + hex(at) + " in " + qm::prx::kStubSection + " belongs to no import";
            return nullptr;
        }
    m->exits_.push_back(kReturnAddress);

    g_loaded.modules.push_back(m.get());
    return m;
}

EmulatedModule::~EmulatedModule() {
    threads_.clear(); // the contexts go before the memory they map
    for (const Region& r : regions_)
        if (r.owned) munmap(r.host, r.size);
    if (memory_) munmap(memory_, memory_size_);
    std::erase(g_loaded.modules, this);
    if (g_loaded.modules.empty()) g_loaded.next_stack = kStackArea;
}

void EmulatedModule::load_symbols(const std::string& file, std::uint32_t entry, std::uint32_t info) {
    namespace fs = std::filesystem;
    fs::path image(file);
    fs::path candidates[] = {fs::path(image).replace_extension(".elf"),
                             image.parent_path() / "prx" / image.filename().replace_extension(".elf")};
    std::error_code ec;
    for (const fs::path& c : candidates) {
        if (!fs::is_regular_file(c, ec)) continue;
        qm::prx::ElfInput elf;
        std::string error;
        if (!elf.open(c.string(), error)) continue;
        // Only the ELF file the image was made from: the same entry and module information.
        const qm::prx::InputSymbol* start = elf.symbol("module_start");
        const qm::prx::InputSymbol* information = elf.symbol("module_info");
        if (!start || !information || start->sym.st_value != entry || information->sym.st_value != info) continue;
        for (const qm::prx::InputSymbol& s : elf.symbols()) {
            if (s.name.empty() || s.sym.st_shndx == SHN_UNDEF || s.sym.st_shndx >= SHN_LORESERVE) continue;
            bool global = ELF32_ST_BIND(s.sym.st_info) != STB_LOCAL;
            auto [it, fresh] = symbols_.emplace(s.name, base_ + s.sym.st_value);
            if (!fresh && global) it->second = base_ + s.sym.st_value;
        }
        symbols_file_ = c.string();
        return;
    }
}

const SceModuleInfo& EmulatedModule::info() const {
    return *reinterpret_cast<const SceModuleInfo*>(host(info_, sizeof(SceModuleInfo)));
}

std::string EmulatedModule::where(std::uint32_t pc) const {
    // The nearest symbol at or below it, from the ELF file the image was made from.
    const std::pair<const std::string, std::uint32_t>* best = nullptr;
    for (const auto& symbol : symbols_)
        if (symbol.second <= pc && (!best || symbol.second > best->second) && !symbol.first.empty() &&
            symbol.first[0] != '.' && symbol.first[0] != '$')
            best = &symbol;
    if (!best) return "";
    return " (" + Kernel::demangled(best->first.c_str()) + "+" + hex(pc - best->second) + ")";
}

std::optional<std::uint32_t> EmulatedModule::symbol_address(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

// ---- memory ----------------------------------------------------------------------------------

std::uint8_t* EmulatedModule::add_region(std::uint32_t address, std::size_t size, bool data,
                                         std::uint8_t* foreign) {
    std::uint8_t* host = foreign ? foreign : map_anonymous(size);
    regions_.push_back(Region{address, host, size, foreign == nullptr, data});
    for (auto& [id, code] : threads_) {
        std::string error;
        if (!map_region(*code.cpu, regions_.back(), error)) stop_boot(error);
    }
    return host;
}

bool EmulatedModule::map_region(MipsCpu& cpu, const Region& r, std::string& error) {
    return !r.data ? cpu.map(r.address, r.host, r.size, error) : cpu.map_data(r.address, r.host, r.size, error);
}

std::uint8_t* EmulatedModule::host(std::uint32_t address, std::size_t size) const {
    // The module's own memory is one piece of host memory, mapped in two regions: what lies
    // across the boundary between them (a string, a buffer, the module information) is there.
    if (address >= base_ && std::uint64_t{address} + size <= std::uint64_t{base_} + memory_size_)
        return memory_ + (address - base_);
    for (const Region& r : regions_)
        if (address >= r.address && std::uint64_t{address} + size <= std::uint64_t{r.address} + r.size)
            return r.host + (address - r.address);
    return nullptr;
}

std::size_t EmulatedModule::room(std::uint32_t address) const {
    if (address >= base_ && address - base_ < memory_size_)
        return memory_size_ - (address - base_);
    for (const Region& r : regions_)
        if (address >= r.address && address < r.address + r.size) return r.address + r.size - address;
    return 0;
}

std::optional<std::uint32_t> EmulatedModule::address_of(const void* p) {
    auto* h = static_cast<const std::uint8_t*>(p);
    for (const Region& r : regions_)
        if (h >= r.host && h < r.host + r.size) return r.address + static_cast<std::uint32_t>(h - r.host);
    // The display's frame buffer joins the module's memory when the module is first given it.
    if (Devices* d = Devices::current()) {
        std::uint8_t* fb = d->display.frame_buffer();
        if (fb && h >= fb && h < fb + d->display.size()) {
            add_region(kFrameBufferAddress, page_round(d->display.size()), true, fb);
            return kFrameBufferAddress + static_cast<std::uint32_t>(h - fb);
        }
    }
    return std::nullopt;
}

// ---- running ---------------------------------------------------------------------------------

EmulatedModule::ThreadCode& EmulatedModule::code_of(Thread& thread) {
    auto it = threads_.find(thread.id);
    if (it != threads_.end()) return it->second;
    std::string error;
    std::unique_ptr<MipsCpu> cpu = MipsCpu::create(error);
    if (!cpu) stop_boot(error);
    for (const Region& r : regions_)
        if (!map_region(*cpu, r, error)) stop_boot(error);
    cpu->set_exits(exits_);
    cpu->set_stub_area(stub_begin_, stub_end_);
    cpu->set_counting(counting_);

    ThreadCode& code = threads_[thread.id];
    code.module = this;
    code.cpu = std::move(cpu);
    code.cpu->on_instruction = &EmulatedModule::count_instruction;
    code.cpu->on_instruction_context = &code;
    // The kernel's tick stops code that runs on without a call through the emulator.
    thread.interrupt = &MipsCpu::interrupt;
    thread.interrupt_context = code.cpu.get();
    // The thread's stack, as big as it asked for, with an unmapped gap above the next one.
    std::size_t size = page_round(std::max(thread.stack_request, kMinStack));
    std::uint32_t base = g_loaded.next_stack;
    g_loaded.next_stack += static_cast<std::uint32_t>(size) + kStackGap;
    add_region(base, size, true);
    code.stack_base = base;
    code.stack_top = base + static_cast<std::uint32_t>(size);
    return code;
}

int EmulatedModule::call(std::uint32_t entry, std::uint32_t len, const void* argp) {
    Kernel* k = Kernel::current();
    if (!k || !k->in_fiber()) detail::no_fiber("module code");
    try {
        return run(*k->running(), entry, len, argp);
    } catch (const BootStopped&) {
        // Everything the run held is gone now: the fiber keeps nothing when it is dropped.
    }
    halt_boot();
}

int EmulatedModule::run(Thread& thread, std::uint32_t entry, std::uint32_t len, const void* argp) {
    ThreadCode& code = code_of(thread);
    MipsCpu& cpu = *code.cpu;

    // The argument block at the top of the thread's stack; the entry receives the copy.
    std::uint32_t sp = code.stack_top;
    std::uint32_t copy = 0;
    if (argp && len > 0) {
        std::uint32_t at = (sp - len) & ~15u;
        std::uint8_t* h = len < code.stack_top - code.stack_base ? host(at, len) : nullptr;
        if (!h) stop_boot("the start argument block of " + std::to_string(len) + " bytes does not fit the stack");
        std::memcpy(h, argp, len);
        copy = at;
        sp = at;
    }
    sp = (sp - 16) & ~15u;
    cpu.set_reg(kRegA0, len);
    cpu.set_reg(kRegA1, copy);
    cpu.set_reg(kRegSp, sp);
    cpu.set_reg(kRegGp, gp_);
    cpu.set_reg(kRegRa, kReturnAddress);

    std::uint32_t pc = entry;
    for (;;) {
        MipsCpu::Stop stop = cpu.run(pc);
        if (stop.kind == MipsCpu::Stop::Kind::fault) stop_boot("module code stopped: " + stop.what);
        if (stop.kind == MipsCpu::Stop::Kind::interrupted)
            stop_boot(Kernel::current()->spin_text(thread, stop.what + where(stop.pc)));
        if (stop.pc == kReturnAddress) return static_cast<int>(cpu.reg(kRegV0));
        auto it = stubs_.find(stop.pc);
        if (it == stubs_.end()) stop_boot("module code stopped at " + hex(stop.pc) + ", which is no exit");
        if (on_import) on_import(on_import_context, thread.id, it->second.op, cpu.instructions());
        // Served outside the emulator: the operation may block this thread and run others.
        it->second.serve(*this, cpu);
        pc = cpu.reg(kRegRa);
    }
}

int EmulatedModule::thread_entry(SceSize len, void* argp) {
    Kernel* k = Kernel::current();
    if (g_loaded.modules.empty() || !k || !k->in_fiber()) detail::no_fiber("a module thread");
    // The thread runs the code of the module that created it.
    const int id = k->running()->id;
    for (EmulatedModule* m : g_loaded.modules)
        if (auto it = m->thread_entries_.find(id); it != m->thread_entries_.end())
            return m->call(it->second, len, argp);
    EmulatedModule* m = g_loaded.modules.front();
    if (m->fault_.empty()) m->fault_ = "a module thread has no entry address";
    m->halt_boot();
}

void EmulatedModule::stop_boot(const std::string& why) {
    if (fault_.empty()) fault_ = why;
    // Unwound to call(), which halts once nothing of the run is left on the fiber.
    throw BootStopped{};
}

void EmulatedModule::halt_boot() {
    Kernel* k = Kernel::current();
    {
        Json fields = Json::object();
        fields.set("what", fault_);
        k->trace().event(k->now(), "fault", fields);
    }
    // No thread runs again; this one never returns from here.
    auto halt = [k] { k->halt(); };
    k->syscall(halt);
    std::abort();
}

// ---- counting --------------------------------------------------------------------------------

void EmulatedModule::set_counting(bool on) {
    counting_ = on;
    for (auto& [id, code] : threads_) code.cpu->set_counting(on);
}

std::uint64_t EmulatedModule::instructions(int thread_id) const {
    auto it = threads_.find(thread_id);
    return it == threads_.end() ? 0 : it->second.cpu->instructions();
}

void EmulatedModule::count_instruction(void* context, std::uint32_t pc) {
    auto* code = static_cast<ThreadCode*>(context);
    EmulatedModule& m = *code->module;
    if (!m.profiled_) return;
    MipsCpu* cpu = code->cpu.get();
    if (!m.profiling_cpu_ && pc == m.profiled_) {
        m.profiling_cpu_ = cpu;
        m.profile_return_ = cpu->reg(kRegRa);
        m.profile_start_ = cpu->instructions() - 1;
    } else if (m.profiling_cpu_ == cpu && pc == m.profile_return_) {
        m.profiled_calls_.push_back(cpu->instructions() - 1 - m.profile_start_);
        m.profiling_cpu_ = nullptr;
    }
}

} // namespace sim
