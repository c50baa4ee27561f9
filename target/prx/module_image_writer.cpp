// The linked module (ld -q at address 0) turned into the handheld's kernel module image.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "target/prx/elf_input.h"
#include "target/prx/elf_output.h"
#include "target/prx/image_format.h"
#include "target/prx/module_image.h"
#include "target/prx/module_tables.h"

namespace qm::prx {

namespace {

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

struct Relocation {
    std::uint32_t offset;
    std::uint8_t type;
};

} // namespace

bool write_module_image(const std::string& linked, const std::string& out, std::string& error,
                        const WrittenCheck& check) {
    ElfInput in;
    if (!in.open(linked, error)) return false;
    if (in.header().e_type != ET_EXEC) {
        error = linked + ": not a linked module (link it at address 0 with ld -q)";
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = linked + ": " + why;
        return false;
    };

    // The loaded sections, in address order; the compiler's own sections stay behind.
    std::vector<const InputSection*> loaded;
    for (const InputSection& s : in.sections()) {
        if (!(s.header.sh_flags & SHF_ALLOC) || section_left_out(s.name.c_str())) continue;
        if (section_small_data_or_pic(s.name.c_str()))
            return fail("has " + s.name + ": the handheld's loader takes no small data and no PIC code (-G0 -fno-pic)");
        loaded.push_back(&s);
    }
    if (loaded.empty()) return fail("has no loaded sections");
    std::sort(loaded.begin(), loaded.end(),
              [](const InputSection* a, const InputSection* b) { return a->header.sh_addr < b->header.sh_addr; });
    std::uint32_t file_bytes = 0, memory_bytes = 0;
    for (const InputSection* s : loaded) {
        std::uint32_t end = s->header.sh_addr + s->header.sh_size;
        if (s->header.sh_type == SHT_NOBITS) {
            memory_bytes = std::max(memory_bytes, end);
            continue;
        }
        if (s->header.sh_size > 0 && memory_bytes > file_bytes)
            return fail(s->name + " follows uninitialised data; the one segment keeps its loaded bytes first");
        file_bytes = std::max(file_bytes, end);
        memory_bytes = std::max(memory_bytes, end);
    }

    const InputSymbol* info = in.symbol("module_info");
    const InputSymbol* start = in.symbol("module_start");
    const InputSymbol* gp = in.symbol("_gp");
    if (!info || !start) return fail("defines no module_info or no module_start");
    if (!gp) return fail("defines no _gp (the link script sets it)");
    const InputSection* info_section = nullptr;
    for (const InputSection* s : loaded)
        if (s->index == info->sym.st_shndx) info_section = s;
    if (!info_section || info_section->name != kModuleInfoSection || info->sym.st_value != info_section->header.sh_addr ||
        info->sym.st_size != kModuleInfoSize || info_section->header.sh_size < kModuleInfoSize)
        return fail(std::string("module_info must be the 52-byte record at the start of ") + kModuleInfoSection);
    // The assembler rounds the section up to its alignment; past the record it must hold
    // nothing but that padding, which the image leaves out.
    for (std::size_t i = kModuleInfoSize; i < info_section->bytes.size(); ++i)
        if (info_section->bytes[i] != 0)
            return fail(std::string(kModuleInfoSection) + " holds more than module_info");
    if (info->sym.st_value % kModuleInfoAlign != 0) return fail("module_info is not aligned to 16");
    const InputSection* ent = in.section(kExportSection);
    const InputSection* stub = in.section(kImportSection);
    if (!ent || !stub) return fail("has no export or import table: link it with the module's tables");

    // Relocations, by the section they patch, without their symbols: the linked word already
    // holds its value for address 0, and the loader adds the load address.
    std::map<std::size_t, std::vector<Relocation>> relocations;
    for (const InputSection& r : in.sections()) {
        if (r.header.sh_type == SHT_RELA) return fail(r.name + ": RELA relocations; a MIPS module uses REL");
        if (r.header.sh_type != SHT_REL) continue;
        auto patched = std::find_if(loaded.begin(), loaded.end(),
                                    [&](const InputSection* s) { return s->index == r.header.sh_info; });
        if (patched == loaded.end()) continue; // relocations of sections the image leaves out
        const std::string& where = (*patched)->name;
        for (std::size_t at = 0; at + 8 <= r.bytes.size(); at += 8) {
            std::uint32_t offset = get32(&r.bytes[at]), rinfo = get32(&r.bytes[at + 4]);
            std::uint32_t type = ELF32_R_TYPE(rinfo), sym = ELF32_R_SYM(rinfo);
            if (type == R_MIPS_NONE || type == R_MIPS_PC16) continue; // nothing moves inside the one segment
            if (!relocation_type_accepted(type))
                return fail("relocation " + std::string(relocation_type_name(type)) + " (type " + std::to_string(type) +
                            ") at " + hex(offset) + " in " + where +
                            " is not one the loader accepts: build without small data and PIC (-G0 -fno-pic -mno-abicalls)");
            if (sym >= in.symbols().size()) return fail("relocation at " + hex(offset) + " names a missing symbol");
            const Elf32_Sym& target = in.symbols()[sym].sym;
            if (target.st_shndx == SHN_ABS) continue; // an absolute value stays where it is
            if (target.st_shndx == SHN_UNDEF && sym != 0)
                return fail("relocation at " + hex(offset) + " refers to undefined " + in.symbols()[sym].name);
            relocations[(*patched)->index].push_back({offset, std::uint8_t(type)});
        }
    }

    // The five words after the module's name: gp and the bounds of its tables, relocated like
    // any data word.
    const std::uint32_t info_addr = info_section->header.sh_addr;
    std::vector<std::uint8_t> info_bytes(info_section->bytes.begin(), info_section->bytes.begin() + kModuleInfoSize);
    const std::uint32_t words[5] = {gp->sym.st_value, ent->header.sh_addr, ent->header.sh_addr + ent->header.sh_size,
                                    stub->header.sh_addr, stub->header.sh_addr + stub->header.sh_size};
    auto& info_relocations = relocations[info_section->index];
    for (const Relocation& r : info_relocations)
        if (r.offset >= info_addr + 32) return fail("module_info's gp and table words carry relocations of their own");
    for (std::uint32_t i = 0; i < 5; ++i) {
        put32(&info_bytes[32 + 4 * i], words[i]);
        info_relocations.push_back({info_addr + 32 + 4 * i, kRel32});
    }
    const bool kernel = (get16(info_bytes.data()) & kKernelAttribute) != 0;

    // The file: headers, the segment's bytes at their addresses from a 16-aligned start, then
    // the relocations and the section headers.
    const std::uint32_t load_offset = (kElfHeaderSize + kProgramHeaderSize + kSegmentAlign - 1) & ~(kSegmentAlign - 1);
    std::vector<OutputSection> sections;
    std::map<std::size_t, std::uint32_t> output_index;
    for (const InputSection* s : loaded) {
        OutputSection o{s->name, s->header, s == info_section ? info_bytes : s->bytes};
        if (s == info_section) o.header.sh_size = kModuleInfoSize;
        o.header.sh_offset = load_offset + s->header.sh_addr;
        o.header.sh_link = 0;
        o.header.sh_info = 0;
        sections.push_back(std::move(o));
        output_index[s->index] = std::uint32_t(sections.size());
    }
    std::uint32_t offset = (load_offset + file_bytes + 3) & ~3u;
    for (const InputSection* s : loaded) {
        auto found = relocations.find(s->index);
        if (found == relocations.end() || found->second.empty()) continue;
        OutputSection r{".rel" + s->name, {}, {}};
        for (const Relocation& x : found->second) {
            r.bytes.resize(r.bytes.size() + kRelocationEntrySize);
            put32(&r.bytes[r.bytes.size() - 8], x.offset);
            put32(&r.bytes[r.bytes.size() - 4], x.type);
        }
        r.header.sh_type = kRelocationSectionType;
        r.header.sh_info = output_index[s->index];
        r.header.sh_entsize = kRelocationEntrySize;
        r.header.sh_addralign = 4;
        r.header.sh_offset = offset;
        r.header.sh_size = std::uint32_t(r.bytes.size());
        offset += r.header.sh_size;
        sections.push_back(std::move(r));
    }

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, in.header().e_ident, EI_NIDENT);
    eh.e_type = kImageType;
    eh.e_machine = kMachineMips;
    eh.e_version = EV_CURRENT;
    eh.e_entry = start->sym.st_value;
    eh.e_phoff = kElfHeaderSize;
    eh.e_flags = in.header().e_flags;
    eh.e_ehsize = kElfHeaderSize;
    eh.e_phentsize = kProgramHeaderSize;
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = load_offset;
    ph.p_vaddr = 0;
    ph.p_paddr = (load_offset + info_addr) | (kernel ? kKernelModuleBit : 0);
    ph.p_filesz = file_bytes;
    ph.p_memsz = memory_bytes;
    ph.p_flags = kSegmentFlags;
    ph.p_align = kSegmentAlign;
    // What the loader would refuse must not be left for a user to copy to the stick: the image
    // takes its name only once it is read back and found whole, and within `check`.
    return write_elf(out, eh, ph, std::move(sections), true, error,
                     [&](const std::string& written, std::string& why) {
                         ImageFault fault;
                         if (!read_module_image_file(written, fault)) {
                             why = out + ": the image made from " + linked + " breaks a rule of the format, " +
                                   fault.message();
                             return false;
                         }
                         return !check || check(written, why);
                     });
}

bool check_loaded_bytes(const std::string& file, std::uint32_t limit, std::string& report, std::string& error,
                        const std::string& name) {
    const std::string& image = name.empty() ? file : name;
    ImageFault fault;
    const std::optional<ModuleImage> m = read_module_image_file(file, fault);
    if (!m) {
        error = fault.unread() ? fault.detail : image + ": " + fault.message();
        return false;
    }
    std::vector<const ImageSection*> loaded;
    for (const ImageSection& s : m->sections)
        if (s.allocated() && s.type != SHT_NOBITS) loaded.push_back(&s);
    std::sort(loaded.begin(), loaded.end(),
              [](const ImageSection* a, const ImageSection* b) { return a->addr < b->addr; });
    // The bytes of the segment that no section holds: alignment between sections.
    std::uint32_t end = 0, padding = 0;
    char line[96];
    report = image + ": loaded sections:\n";
    for (const ImageSection* s : loaded) {
        std::snprintf(line, sizeof line, "  %-26s %6u\n", s->name.c_str(), s->size);
        report += line;
        if (s->addr > end) padding += s->addr - end;
        end = std::max(end, s->addr + s->size);
    }
    if (m->file_bytes > end) padding += m->file_bytes - end;
    std::snprintf(line, sizeof line, "  %-26s %6u\nloaded image: %u bytes of %u\n", "(alignment)", padding,
                  m->file_bytes, limit);
    report += line;
    if (m->file_bytes > limit) {
        error = image + ": the loaded image is " + std::to_string(m->file_bytes) + " bytes, over its limit of " +
                std::to_string(limit);
        return false;
    }
    return true;
}

} // namespace qm::prx
