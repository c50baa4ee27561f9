#include "target/prx/module_image.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "sim/files/read.h"
#include "target/prx/image_format.h"

namespace qm::prx {

bool ImageSection::allocated() const { return (flags & SHF_ALLOC) != 0; }
bool ImageSection::executable() const { return (flags & SHF_EXECINSTR) != 0; }

const ImageSection* ModuleImage::section(std::string_view wanted) const {
    for (const ImageSection& s : sections)
        if (s.name == wanted) return &s;
    return nullptr;
}

namespace {

// Where `size` bytes from `offset` end, past 4 GiB too: a message tells a damaged header's
// end as it is, not wrapped round.
unsigned long long end_of(std::uint32_t offset, std::uint32_t size) {
    return static_cast<unsigned long long>(offset) + size;
}

// Rule names, as prx-info reports them.
constexpr const char* kRuleFile = "ELF file";
constexpr const char* kRuleHeader = "ELF header";
constexpr const char* kRuleSegment = "program header";
constexpr const char* kRuleSections = "section headers";
constexpr const char* kRuleLeftOut = "left-out sections";
constexpr const char* kRuleSmallData = "no small data, no PIC";
constexpr const char* kRuleInfo = "module information";
constexpr const char* kRuleExports = "export table";
constexpr const char* kRuleImports = "import table";
constexpr const char* kRuleRelocations = "relocations";

// No module is larger than the handheld's 32 MiB of main memory; a bigger size is damage, and
// must not make the reader allocate it.
constexpr std::uint32_t kLargestModule = 32u << 20;
constexpr const char* kLargestImageFileWhy =
    "the most a module image may hold (its loaded bytes fit the handheld's 32 MiB of memory)";

struct Broken {
    ImageFault fault;
};

[[noreturn]] __attribute__((format(printf, 2, 3))) void broken(const char* rule, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw Broken{{rule, buf}};
}

struct ElfHandle {
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf) elf_end(elf);
    }
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file.begin(), file.end()) {}

    ModuleImage read() {
        if (file_.size() > kLargestImageFile)
            broken(kRuleFile, "%zu bytes, more than %u: %s", file_.size(), kLargestImageFile, kLargestImageFileWhy);
        m_.file_size = std::uint32_t(file_.size());
        read_elf();
        read_module_info();
        read_relocations();
        read_exports();
        read_imports();
        check_relocated_pointers();
        return std::move(m_);
    }

private:
    // The loaded segment, addressed as the module sees it.
    bool in_memory(std::uint32_t addr, std::uint32_t size) const {
        return addr <= m_.memory.size() && size <= m_.memory.size() - addr;
    }
    // `size` bytes of the module at `addr`: every entry of a table is read through this, so
    // that no pointer of the image, however damaged, makes the reader look outside the module.
    const std::uint8_t* bytes_at(std::uint32_t addr, std::uint32_t size, const char* rule, const char* what) const {
        if (!in_memory(addr, size))
            broken(rule, "%s at 0x%08x (%u bytes) lies outside the module's 0x%x bytes", what, addr, size,
                   m_.memory_bytes);
        return &m_.memory[addr];
    }
    std::uint32_t word(std::uint32_t addr, const char* rule, const char* what) const {
        return get32(bytes_at(addr, 4, rule, what));
    }
    std::string string_at(std::uint32_t addr, const char* rule, const char* what) const {
        if (!in_memory(addr, 1)) broken(rule, "%s at 0x%08x lies outside the module", what, addr);
        const std::uint8_t* p = &m_.memory[addr];
        const void* nul = std::memchr(p, 0, m_.memory.size() - addr);
        if (!nul) broken(rule, "%s at 0x%08x runs past the end of the module", what, addr);
        return std::string(reinterpret_cast<const char*>(p), static_cast<const std::uint8_t*>(nul) - p);
    }
    bool within(const ImageSection* s, std::uint32_t addr, std::uint32_t size) const {
        return s && addr >= s->addr && addr - s->addr <= s->size && size <= s->size - (addr - s->addr);
    }

    void read_elf() {
        if (file_.size() < kElfHeaderSize)
            broken(kRuleFile, "%zu bytes, shorter than an ELF header (%u)", file_.size(), kElfHeaderSize);
        elf_version(EV_CURRENT);
        h_.elf = elf_memory(file_.data(), file_.size());
        if (!h_.elf || elf_kind(h_.elf) != ELF_K_ELF) broken(kRuleFile, "not an ELF file");
        const unsigned char* ident = reinterpret_cast<const unsigned char*>(file_.data());
        if (ident[EI_CLASS] != ELFCLASS32) broken(kRuleHeader, "not a 32-bit ELF file");
        if (ident[EI_DATA] != ELFDATA2LSB) broken(kRuleHeader, "not little-endian");
        Elf32_Ehdr* eh = elf32_getehdr(h_.elf);
        if (!eh) broken(kRuleHeader, "unreadable: %s", elf_errmsg(-1));
        if (eh->e_type != kImageType)
            broken(kRuleHeader, "e_type 0x%04x, not the module image type 0x%04x", eh->e_type, kImageType);
        if (eh->e_machine != kMachineMips) broken(kRuleHeader, "e_machine %u, not MIPS (%u)", eh->e_machine, kMachineMips);
        if (eh->e_version != EV_CURRENT) broken(kRuleHeader, "e_version %u, not 1", eh->e_version);
        m_.entry = eh->e_entry;

        if (eh->e_phnum != 1) broken(kRuleSegment, "%u program headers, not one", eh->e_phnum);
        if (eh->e_phoff != kElfHeaderSize || eh->e_phentsize != kProgramHeaderSize)
            broken(kRuleSegment, "at offset %u with entries of %u bytes, not right after the ELF header (52, 32)",
                   eh->e_phoff, eh->e_phentsize);
        if (file_.size() < kElfHeaderSize + kProgramHeaderSize)
            broken(kRuleFile, "truncated: %zu bytes end inside the program header", file_.size());
        Elf32_Phdr* ph = elf32_getphdr(h_.elf);
        if (!ph) broken(kRuleSegment, "unreadable: %s", elf_errmsg(-1));
        read_segment(*ph);
        read_sections(*eh);
    }

    void read_segment(const Elf32_Phdr& ph) {
        if (ph.p_type != PT_LOAD) broken(kRuleSegment, "p_type %u, not PT_LOAD", ph.p_type);
        if (ph.p_vaddr != 0) broken(kRuleSegment, "p_vaddr 0x%08x: the module is linked at address 0", ph.p_vaddr);
        if (ph.p_offset % kSegmentAlign != 0 || ph.p_offset < kElfHeaderSize + kProgramHeaderSize)
            broken(kRuleSegment, "p_offset 0x%x is not an offset past the headers aligned to 16", ph.p_offset);
        if (ph.p_flags != kSegmentFlags) broken(kRuleSegment, "p_flags %u, not 5 (read, execute)", ph.p_flags);
        if (ph.p_align != kSegmentAlign) broken(kRuleSegment, "p_align %u, not 16", ph.p_align);
        if (ph.p_filesz > ph.p_memsz)
            broken(kRuleSegment, "p_filesz 0x%x exceeds p_memsz 0x%x", ph.p_filesz, ph.p_memsz);
        if (ph.p_memsz > kLargestModule)
            broken(kRuleSegment, "p_memsz 0x%x is larger than the handheld's memory", ph.p_memsz);
        if (ph.p_offset > file_.size() || ph.p_filesz > file_.size() - ph.p_offset)
            broken(kRuleFile, "truncated: the loaded bytes end at 0x%llx, the file at 0x%zx",
                   end_of(ph.p_offset, ph.p_filesz), file_.size());
        if (ph.p_paddr == ph.p_vaddr)
            broken(kRuleSegment, "p_paddr equals p_vaddr: it must give the module information's file offset");
        m_.load_offset = ph.p_offset;
        m_.file_bytes = ph.p_filesz;
        m_.memory_bytes = ph.p_memsz;
        paddr_ = ph.p_paddr;
        m_.memory.assign(ph.p_memsz, 0);
        std::copy_n(file_.data() + ph.p_offset, ph.p_filesz, m_.memory.begin());
    }

    void read_sections(const Elf32_Ehdr& eh) {
        // From the header itself: libelf counts a table that lies past the end as none.
        if (eh.e_shnum == 0 || eh.e_shoff == 0) broken(kRuleSections, "the image has none; the loader reads them");
        if (eh.e_shentsize != sizeof(Elf32_Shdr))
            broken(kRuleSections, "entries of %u bytes, not %zu", eh.e_shentsize, sizeof(Elf32_Shdr));
        if (eh.e_shoff > file_.size() || std::uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr) > file_.size() - eh.e_shoff)
            broken(kRuleFile, "truncated: the section headers end at 0x%llx, the file at 0x%zx",
                   (unsigned long long)eh.e_shoff + std::uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr), file_.size());
        size_t names = 0;
        if (elf_getshdrstrndx(h_.elf, &names) != 0) broken(kRuleSections, "unreadable: %s", elf_errmsg(-1));
        for (Elf_Scn* scn = elf_nextscn(h_.elf, nullptr); scn; scn = elf_nextscn(h_.elf, scn)) {
            // A copy: libelf hands out the file's own bytes, which an odd e_shoff leaves unaligned.
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh)) broken(kRuleSections, "unreadable: %s", elf_errmsg(-1));
            const char* name = elf_strptr(h_.elf, names, sh.sh_name);
            if (!name) broken(kRuleSections, "section %zu has no readable name", elf_ndxscn(scn));
            ImageSection s{unsigned(elf_ndxscn(scn)), name, std::uint32_t(sh.sh_type), std::uint32_t(sh.sh_flags),
                           std::uint32_t(sh.sh_addr), std::uint32_t(sh.sh_offset), std::uint32_t(sh.sh_size),
                           std::uint32_t(sh.sh_addralign), std::uint32_t(sh.sh_info), std::uint32_t(sh.sh_entsize)};
            if (s.type != SHT_NOBITS && (s.offset > file_.size() || s.size > file_.size() - s.offset))
                broken(kRuleFile, "truncated: section %s ends at 0x%llx, past the end of the file (0x%zx)",
                       name, end_of(s.offset, s.size), file_.size());
            if (section_left_out(name)) broken(kRuleLeftOut, "%s is a compiler section the image leaves out", name);
            if (section_small_data_or_pic(name))
                broken(kRuleSmallData, "%s: the loader serves no gp-relative data and no PIC code", name);
            if (s.type == SHT_REL || s.type == SHT_RELA)
                broken(kRuleRelocations, "%s is an ordinary ELF relocation section; the loader reads only type 0x%08x",
                       name, kRelocationSectionType);
            if (s.allocated()) check_loaded_section(s);
            m_.sections.push_back(std::move(s));
        }
    }

    void check_loaded_section(const ImageSection& s) {
        if (s.addr > m_.memory_bytes || s.size > m_.memory_bytes - s.addr)
            broken(kRuleSections, "%s at 0x%08x, 0x%x bytes, lies outside the loaded segment (0x%x bytes)",
                   s.name.c_str(), s.addr, s.size, m_.memory_bytes);
        if (s.type == SHT_NOBITS) return;
        if (s.size > m_.file_bytes || s.addr > m_.file_bytes - s.size)
            broken(kRuleSections, "%s at 0x%08x holds bytes past the segment's file size 0x%x",
                   s.name.c_str(), s.addr, m_.file_bytes);
        if (s.offset != m_.load_offset + s.addr)
            broken(kRuleSections, "%s is at file offset 0x%x, not where the segment places address 0x%08x (0x%x)",
                   s.name.c_str(), s.offset, s.addr, m_.load_offset + s.addr);
    }

    void read_module_info() {
        const ImageSection* s = m_.section(kModuleInfoSection);
        if (!s) broken(kRuleInfo, "no %s section", kModuleInfoSection);
        if (s->size != kModuleInfoSize) broken(kRuleInfo, "%s is %u bytes, not %u", kModuleInfoSection, s->size, kModuleInfoSize);
        if (s->type == SHT_NOBITS || !s->allocated()) broken(kRuleInfo, "%s is not loaded data", kModuleInfoSection);
        if (s->addr % kModuleInfoAlign != 0) broken(kRuleInfo, "%s at 0x%08x is not aligned to 16", kModuleInfoSection, s->addr);
        std::uint32_t file_offset = m_.load_offset + s->addr;
        if ((paddr_ & kModuleInfoOffsetMask) != file_offset)
            broken(kRuleSegment, "p_paddr 0x%08x does not give the module information's file offset 0x%x",
                   paddr_, file_offset);
        const std::uint8_t* p = &m_.memory[s->addr];
        m_.module_info_address = s->addr;
        m_.attribute = get16(p);
        m_.version_minor = p[2];
        m_.version_major = p[3];
        const char* name = reinterpret_cast<const char*>(p + 4);
        if (!std::memchr(name, 0, kModuleNameSize)) broken(kRuleInfo, "the name is not NUL-terminated within 28 bytes");
        m_.name = name;
        m_.gp = get32(p + 32);
        m_.ent_top = get32(p + 36);
        m_.ent_end = get32(p + 40);
        m_.stub_top = get32(p + 44);
        m_.stub_end = get32(p + 48);
        bool kernel = (m_.attribute & kKernelAttribute) != 0;
        if (kernel != ((paddr_ & kKernelModuleBit) != 0))
            broken(kRuleSegment, "p_paddr bit 31 is %s but the module's attribute 0x%04x is %s",
                   kernel ? "clear" : "set", m_.attribute, kernel ? "kernel" : "user");
        if (m_.entry >= m_.memory_bytes || !executable_at(m_.entry, 4))
            broken(kRuleHeader, "e_entry 0x%08x is not in the module's code", m_.entry);
    }

    bool executable_at(std::uint32_t addr, std::uint32_t size) const {
        for (const ImageSection& s : m_.sections)
            if (s.allocated() && s.executable() && within(&s, addr, size)) return true;
        return false;
    }

    // A section whose table the loader walks: loaded data, so that the table, which the loader
    // reads from the module's memory, lies inside the loaded bytes (check_loaded_section).
    const ImageSection* table_section(const char* rule, const char* section) {
        const ImageSection* s = m_.section(section);
        if (!s) broken(rule, "no %s section", section);
        if (!s->allocated() || s->type == SHT_NOBITS)
            broken(rule, "%s is not loaded data: the loader reads its table from the module's loaded bytes", section);
        return s;
    }

    void check_table_bounds(const char* rule, const char* section, std::uint32_t top, std::uint32_t end) {
        const ImageSection* s = table_section(rule, section);
        if (top != s->addr || end != s->addr + s->size)
            broken(rule, "the module information gives 0x%08x to 0x%08x, but %s spans 0x%08x to 0x%08x",
                   top, end, section, s->addr, s->addr + s->size);
    }

    void read_exports() {
        check_table_bounds(kRuleExports, kExportSection, m_.ent_top, m_.ent_end);
        bool start = false, info = false, system = false;
        for (std::uint32_t at = m_.ent_top; at < m_.ent_end;) {
            if (m_.ent_end - at < kExportEntrySize) broken(kRuleExports, "entry at 0x%08x is cut short by the table's end", at);
            const std::uint8_t* p = bytes_at(at, kExportEntrySize, kRuleExports, "entry");
            ExportEntry e{at, {}, get16(p + 4), get16(p + 6), {}, {}};
            std::uint32_t name = get32(p);
            std::uint8_t words = p[8], vcount = p[9];
            std::uint16_t fcount = get16(p + 10);
            std::uint32_t table = get32(p + 12);
            if (words < kExportEntryWords) broken(kRuleExports, "entry at 0x%08x has length %u words, less than 4", at, words);
            if (words * 4u > m_.ent_end - at) broken(kRuleExports, "entry at 0x%08x runs past the table's end", at);
            std::uint32_t total = std::uint32_t(fcount) + vcount;
            if (!in_memory(table, total * 8))
                broken(kRuleExports, "entry table at 0x%08x (%u entries) lies outside the module", table, total);
            pointers_.push_back({at + 12, "export entry table pointer"});
            if (name == 0) {
                if (system) broken(kRuleExports, "entry at 0x%08x is a second system library entry", at);
                system = true;
                read_system_exports(e, table, fcount, vcount, start, info);
            } else {
                read_library_exports(e, name, table, fcount, vcount);
            }
            m_.exports.push_back(std::move(e));
            at += words * 4u;
        }
        if (!start) broken(kRuleExports, "module_start is not exported");
        if (!info) broken(kRuleExports, "module_info is not exported");
    }

    // The system library entry: the module's start entry and its module information.
    void read_system_exports(ExportEntry& e, std::uint32_t table, std::uint16_t fcount, std::uint8_t vcount, bool& start,
                             bool& info) {
        if (e.attribute != kSystemLibraryAttribute)
            broken(kRuleExports, "system library entry at 0x%08x has attribute 0x%04x, not 0x8000", e.address, e.attribute);
        std::uint32_t total = std::uint32_t(fcount) + vcount;
        for (std::uint32_t i = 0; i < total; ++i) {
            std::uint32_t nid = word(table + 4 * i, kRuleExports, "exported NID");
            std::uint32_t address_at = table + 4 * (total + i);
            std::uint32_t address = word(address_at, kRuleExports, "exported address");
            bool variable = i >= fcount;
            const ModuleExport* x = find_module_export(nid);
            if (!x) broken(kRuleExports, "unknown NID 0x%08x in the system library entry", nid);
            if (x->variable != variable)
                broken(kRuleExports, "%s (0x%08x) is exported as a %s", std::string(x->name).c_str(), nid,
                       variable ? "variable" : "function");
            pointers_.push_back({address_at, "exported address"});
            if (variable) {
                if (address != m_.module_info_address)
                    broken(kRuleExports, "module_info is exported at 0x%08x, not at its record 0x%08x", address,
                           m_.module_info_address);
                info = true;
                e.variables.push_back({x->name, nid, address});
            } else {
                if (!executable_at(address, 4))
                    broken(kRuleExports, "%s is exported at 0x%08x, outside the module's code",
                           std::string(x->name).c_str(), address);
                start = true;
                if (address != m_.entry)
                    broken(kRuleExports, "module_start is exported at 0x%08x, but e_entry is 0x%08x", address, m_.entry);
                e.functions.push_back({x->name, nid, address});
            }
        }
    }

    // A library the module offers other modules: functions of a platform library the lists
    // know, each by a NID of that library, once, at an address in the module's code.
    void read_library_exports(ExportEntry& e, std::uint32_t name, std::uint32_t table, std::uint16_t fcount,
                              std::uint8_t vcount) {
        e.library = string_at(name, kRuleExports, "library name");
        const char* lib = e.library.c_str();
        pointers_.push_back({e.address, "export library name pointer"});
        if (!known_library(e.library)) broken(kRuleExports, "entry at 0x%08x exports unknown library '%s'", e.address, lib);
        for (const ExportEntry& other : m_.exports)
            if (other.library == e.library) broken(kRuleExports, "%s is exported by two entries", lib);
        if (e.attribute != kLibraryExportAttribute)
            broken(kRuleExports, "%s: attribute 0x%04x, not 0x%04x", lib, e.attribute, kLibraryExportAttribute);
        if (vcount != 0) broken(kRuleExports, "%s: exports %u variables; a platform library offers functions only", lib, vcount);
        if (fcount == 0) broken(kRuleExports, "%s: entry exports nothing", lib);
        for (std::uint32_t i = 0; i < fcount; ++i) {
            std::uint32_t nid = word(table + 4 * i, kRuleExports, "exported NID");
            std::uint32_t address_at = table + 4 * (fcount + i);
            std::uint32_t address = word(address_at, kRuleExports, "exported address");
            const Operation* op = find_operation(e.library, nid);
            if (!op) broken(kRuleExports, "%s: unknown NID 0x%08x", lib, nid);
            for (const ExportedEntry& f : e.functions)
                if (f.nid == nid) broken(kRuleExports, "%s: NID 0x%08x exported twice", lib, nid);
            if (!executable_at(address, 4))
                broken(kRuleExports, "%s: %s is exported at 0x%08x, outside the module's code", lib,
                       std::string(op->name).c_str(), address);
            pointers_.push_back({address_at, "exported address"});
            e.functions.push_back({op->name, nid, address});
        }
    }

    void read_imports() {
        check_table_bounds(kRuleImports, kImportSection, m_.stub_top, m_.stub_end);
        const ImageSection* nids = table_section(kRuleImports, kNidSection);
        const ImageSection* stubs = table_section(kRuleImports, kStubSection);
        std::set<std::uint32_t> stubs_seen;
        for (std::uint32_t at = m_.stub_top; at < m_.stub_end; at += kImportEntrySize) {
            if (m_.stub_end - at < kImportEntrySize) broken(kRuleImports, "entry at 0x%08x is cut short by the table's end", at);
            const std::uint8_t* p = bytes_at(at, kImportEntrySize, kRuleImports, "entry");
            ImportEntry e{at, {}, get16(p + 4), get16(p + 6), get32(p + 12), get32(p + 16), {}};
            std::uint8_t words = p[8], vcount = p[9];
            std::uint16_t fcount = get16(p + 10);
            e.library = string_at(get32(p), kRuleImports, "library name");
            const char* lib = e.library.c_str();
            if (words != kImportEntryWords) broken(kRuleImports, "%s: entry length %u words, not 5", lib, words);
            const std::uint32_t* flags = library_stub_flags(e.library);
            if (!flags) broken(kRuleImports, "unknown library '%s'", lib);
            std::uint32_t got = e.version | std::uint32_t(e.attribute) << 16;
            if (got != *flags) broken(kRuleImports, "%s: flags 0x%08x, not the library's 0x%08x", lib, got, *flags);
            for (const ImportEntry& other : m_.imports)
                if (other.library == e.library) broken(kRuleImports, "%s has two entries", lib);
            if (vcount != 0) broken(kRuleImports, "%s: imports %u variables; platform libraries export functions only", lib, vcount);
            if (fcount == 0) broken(kRuleImports, "%s: entry imports nothing", lib);
            if (!within(nids, e.nid_table, fcount * 4u))
                broken(kRuleImports, "%s: NID table 0x%08x (%u words) lies outside %s", lib, e.nid_table, fcount, kNidSection);
            if (!within(stubs, e.stub_table, fcount * kStubSize))
                broken(kRuleImports, "%s: stub table 0x%08x (%u stubs) lies outside %s", lib, e.stub_table, fcount, kStubSection);
            pointers_.push_back({at, "import library name pointer"});
            pointers_.push_back({at + 12, "import NID table pointer"});
            pointers_.push_back({at + 16, "import stub table pointer"});
            for (std::uint32_t i = 0; i < fcount; ++i) {
                std::uint32_t nid = word(e.nid_table + 4 * i, kRuleImports, "imported NID");
                std::uint32_t stub = e.stub_table + kStubSize * i;
                const Operation* op = find_operation(e.library, nid);
                if (!op) broken(kRuleImports, "%s: unknown NID 0x%08x", lib, nid);
                for (const ImportedFunction& f : e.functions)
                    if (f.operation == op) broken(kRuleImports, "%s: NID 0x%08x imported twice", lib, nid);
                if (!stubs_seen.insert(stub).second) broken(kRuleImports, "%s: stub 0x%08x is shared with another import", lib, stub);
                const std::uint8_t* code = bytes_at(stub, kStubSize, kRuleImports, "stub");
                if (get32(code) != kStubReturn || get32(code + 4) != kStubNop)
                    broken(kRuleImports, "%s: stub of %s at 0x%08x is not 'jr $ra; nop'", lib,
                           std::string(op->name).c_str(), stub);
                e.functions.push_back({op, stub});
            }
            m_.imports.push_back(std::move(e));
        }
    }

    void read_relocations() {
        for (const ImageSection& s : m_.sections) {
            if (s.type != kRelocationSectionType) continue;
            const char* name = s.name.c_str();
            if (s.entsize != kRelocationEntrySize || s.size % kRelocationEntrySize != 0)
                broken(kRuleRelocations, "%s: entries of %u bytes in %u bytes, not 8-byte entries", name, s.entsize, s.size);
            if (s.info == 0 || s.info >= m_.sections.size() + 1)
                broken(kRuleRelocations, "%s patches section %u, which does not exist", name, s.info);
            const ImageSection& target = m_.sections[s.info - 1];
            if (!target.allocated() || target.type == SHT_NOBITS)
                broken(kRuleRelocations, "%s patches %s, which is not loaded data", name, target.name.c_str());
            const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(file_.data()) + s.offset;
            std::uint32_t pending_hi = 0;
            bool hi = false;
            for (std::uint32_t i = 0; i < s.size; i += kRelocationEntrySize) {
                std::uint32_t offset = get32(p + i), info = get32(p + i + 4), type = info & 0xFF;
                if (!relocation_type_accepted(type))
                    broken(kRuleRelocations, "%s: type %u (%s) at 0x%08x is not one the loader accepts", name, type,
                           relocation_type_name(type), offset);
                if (info >> 8 != 0)
                    broken(kRuleRelocations, "%s: info 0x%08x at 0x%08x names a segment or symbol; the module has one segment",
                           name, info, offset);
                std::uint32_t size = type == kRel16 ? 2 : 4;
                if (offset % size != 0 || !within(&target, offset, size))
                    broken(kRuleRelocations, "%s: offset 0x%08x is not an aligned word of %s", name, offset,
                           target.name.c_str());
                if (type == kRelHi16) {
                    if (!hi) pending_hi = offset;
                    hi = true;
                } else if (type == kRelLo16) {
                    hi = false;
                }
                m_.relocations.push_back({offset, std::uint8_t(type), target.index});
            }
            if (hi) broken(kRuleRelocations, "%s: HI16 at 0x%08x has no LO16 after it", name, pending_hi);
        }
    }

    // A table pointer or exported address that no 32 relocation patches keeps its link-time
    // value wherever the module is loaded: the loader would follow it to the wrong place.
    void check_relocated_pointers() {
        std::set<std::uint32_t> words;
        for (const ImageRelocation& r : m_.relocations)
            if (r.type == kRel32) words.insert(r.offset);
        static const char* const kInfoWords[] = {"gp", "export table start", "export table end", "import table start",
                                                 "import table end"};
        for (std::uint32_t i = 0; i < 5; ++i)
            if (!words.count(m_.module_info_address + 32 + 4 * i))
                broken(kRuleRelocations, "the module information's %s word is not relocated", kInfoWords[i]);
        for (const Pointer& ptr : pointers_)
            if (!words.count(ptr.at)) broken(kRuleRelocations, "the %s at 0x%08x is not relocated", ptr.what, ptr.at);
    }

    struct Pointer {
        std::uint32_t at;
        const char* what;
    };

    std::vector<char> file_;
    ElfHandle h_;
    ModuleImage m_{};
    std::uint32_t paddr_ = 0;
    std::vector<Pointer> pointers_;
};

} // namespace

std::optional<ModuleImage> read_module_image(std::span<const std::uint8_t> file, ImageFault& fault) {
    try {
        return Reader(file).read();
    } catch (const Broken& b) {
        fault = b.fault;
        return std::nullopt;
    }
}

std::optional<ModuleImage> read_module_image_file(const std::string& path, ImageFault& fault) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!sim::read_file(path, {kLargestImageFile, kLargestImageFileWhy}, bytes, error)) {
        fault = {"", error};
        return std::nullopt;
    }
    return read_module_image(bytes, fault);
}

std::vector<std::uint8_t> relocated_memory(const ModuleImage& image, std::uint32_t base) {
    const std::vector<std::uint8_t>& linked = image.memory;
    std::vector<std::uint8_t> out = linked;
    const std::vector<ImageRelocation>& rel = image.relocations;
    for (std::size_t i = 0; i < rel.size(); ++i) {
        // Each type reads only the bytes it patches: a 16 may be the module's last halfword.
        const std::uint32_t at = rel[i].offset;
        const auto w = [&] { return get32(&linked[at]); };
        switch (rel[i].type) {
        case kRel16: put16(&out[at], std::uint16_t(get16(&linked[at]) + base)); break;
        case kRel32: put32(&out[at], w() + base); break;
        case kRel26: put32(&out[at], (w() & 0xFC000000) | ((w() + (base >> 2)) & 0x03FFFFFF)); break;
        case kRelHi16: {
            // The reader has checked that a LO16 of the same section follows.
            std::size_t j = i + 1;
            while (rel[j].type != kRelLo16) ++j;
            std::int32_t lo = std::int16_t(get16(&linked[rel[j].offset]));
            std::uint32_t full = (w() << 16) + std::uint32_t(lo) + base;
            put32(&out[at], (w() & 0xFFFF0000) | (((full + 0x8000) >> 16) & 0xFFFF));
            break;
        }
        case kRelLo16: put32(&out[at], (w() & 0xFFFF0000) | ((w() + base) & 0xFFFF)); break;
        default: break;
        }
    }
    return out;
}

} // namespace qm::prx
