#include "target/prx/elf_output.h"

#include <cstdio>
#include <cstring>

#include "sim/files/output.h"
#include "target/prx/elf_input.h"

namespace qm::prx {

namespace {

std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

} // namespace

bool write_elf(const std::string& path, Elf32_Ehdr ehdr, const std::optional<Elf32_Phdr>& phdr,
               std::vector<OutputSection> sections, bool own_layout, std::string& error,
               const WrittenCheck& check) {
    // The section name table, built before anything is written so its size is known.
    std::vector<std::uint8_t> names(1, 0);
    std::vector<std::uint32_t> name_at;
    sections.push_back({".shstrtab", {}, {}});
    sections.back().header.sh_type = SHT_STRTAB;
    sections.back().header.sh_addralign = 1;
    for (const OutputSection& s : sections) {
        name_at.push_back(std::uint32_t(names.size()));
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
    }
    sections.back().bytes = names;
    if (own_layout) {
        std::uint32_t end = 0;
        for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
            const Elf32_Shdr& h = sections[i].header;
            if (h.sh_type != SHT_NOBITS) end = std::max(end, h.sh_offset + h.sh_size);
        }
        sections.back().header.sh_offset = end;
        ehdr.e_shoff = align_up(end + std::uint32_t(names.size()), 4);
    }

    elf_version(EV_CURRENT);
    // libelf writes through the temporary's descriptor; nothing goes through its stream.
    sim::OutputFile out;
    if (!out.open(path, error)) return false;
    const int fd = fileno(out.stream());
    auto fail = [&](Elf* e, const std::string& what) {
        error = path + ": " + what + ": " + libelf_error();
        if (e) elf_end(e);
        return false;
    };
    Elf* e = elf_begin(fd, ELF_C_WRITE, nullptr);
    if (!e) return fail(nullptr, "cannot write");
    if (own_layout) elf_flagelf(e, ELF_C_SET, ELF_F_LAYOUT);
    Elf32_Ehdr* eh = elf32_newehdr(e);
    if (!eh) return fail(e, "cannot make the ELF header");
    if (phdr) {
        Elf32_Phdr* ph = elf32_newphdr(e, 1);
        if (!ph) return fail(e, "cannot make the program header");
        *ph = *phdr;
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        OutputSection& s = sections[i];
        Elf_Scn* scn = elf_newscn(e);
        Elf32_Shdr* sh = scn ? elf32_getshdr(scn) : nullptr;
        if (!sh) return fail(e, "cannot make section " + s.name);
        *sh = s.header;
        sh->sh_name = name_at[i];
        Elf_Data* d = elf_newdata(scn);
        if (!d) return fail(e, "cannot fill section " + s.name);
        d->d_type = ELF_T_BYTE;
        d->d_version = EV_CURRENT;
        d->d_align = s.header.sh_addralign ? s.header.sh_addralign : 1;
        d->d_off = 0;
        d->d_size = s.header.sh_type == SHT_NOBITS ? s.header.sh_size : s.bytes.size();
        d->d_buf = s.header.sh_type == SHT_NOBITS ? nullptr : s.bytes.data();
        if (s.header.sh_type != SHT_NOBITS) sh->sh_size = std::uint32_t(s.bytes.size());
    }
    // Set after the sections exist, since making them may touch the header's section fields.
    eh = elf32_getehdr(e);
    std::memcpy(eh, &ehdr, sizeof ehdr);
    eh->e_shnum = 0; // libelf counts the sections itself
    eh->e_shstrndx = std::uint16_t(sections.size());
    if (elf_update(e, ELF_C_WRITE) < 0) return fail(e, "cannot write");
    elf_end(e);
    if (check && !check(out.written(), error)) return false;
    return out.commit(error);
}

} // namespace qm::prx
