#include "elf_object.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace elf {
namespace {

// The open file and libelf's descriptor of it, released together.
struct File {
    int fd = -1;
    Elf* elf = nullptr;
    ~File() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

// A section's bytes as they lie in the file; false when libelf finds them outside it.
bool file_bytes(Elf_Scn* scn, const Elf32_Shdr& header, std::vector<std::uint8_t>& out) {
    if (header.sh_type == SHT_NOBITS || header.sh_size == 0) return true;
    Elf_Data* d = elf_rawdata(scn, nullptr);
    if (!d || d->d_size != header.sh_size) return false;
    const auto* b = static_cast<const std::uint8_t*>(d->d_buf);
    out.assign(b, b + d->d_size);
    return true;
}

} // namespace

std::vector<std::uint32_t> Object::words(const Section& s) const {
    std::vector<std::uint32_t> out;
    const auto& b = s.bytes;
    for (std::size_t at = 0; at + 4 <= b.size(); at += 4)
        out.push_back(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                      std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24);
    return out;
}

bool read(const std::string& path, Object& o, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    File f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return fail("cannot be opened");
    if (elf_version(EV_CURRENT) == EV_NONE) return fail("libelf is older than this program");
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) return fail("not an ELF file");
    const char* ident = elf_getident(f.elf, nullptr);
    if (!ident || ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB)
        return fail("not a 32-bit little-endian ELF file");
    const Elf32_Ehdr* header = elf32_getehdr(f.elf);
    if (!header) return fail("not an ELF file");
    if (header->e_type != ET_REL || header->e_machine != EM_MIPS)
        return fail("not a MIPS relocatable object");
    // libelf reads the section headers at their own size, whatever the header says.
    if (header->e_shentsize != sizeof(Elf32_Shdr)) return fail("section header table is damaged");

    std::size_t count = 0, names = 0;
    if (elf_getshdrnum(f.elf, &count) != 0 || elf_getshdrstrndx(f.elf, &names) != 0 ||
        names >= count)
        return fail("section header table is damaged");
    for (std::size_t i = 0; i < count; ++i) {
        Elf_Scn* scn = elf_getscn(f.elf, i);
        const Elf32_Shdr* h = scn ? elf32_getshdr(scn) : nullptr;
        if (!h) return fail("section header table is damaged");
        Section s;
        s.type = h->sh_type;
        s.flags = h->sh_flags;
        s.size = h->sh_size;
        s.link = h->sh_link;
        s.info = h->sh_info;
        if (!file_bytes(scn, *h, s.bytes))
            return fail("section " + std::to_string(i) + " lies outside the file");
        o.sections.push_back(std::move(s));
    }
    // The names once every section is known to lie in the file, the name table among them.
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = elf_strptr(f.elf, names, elf32_getshdr(elf_getscn(f.elf, i))->sh_name);
        if (!name) return fail("a section name lies outside the name table");
        o.sections[i].name = name;
    }

    for (std::size_t i = 0; i < count; ++i) {
        const Section& s = o.sections[i];
        if (s.type != SHT_SYMTAB) continue;
        if (s.link >= count) return fail("symbol table without a string table");
        Elf_Data* d = elf_getdata(elf_getscn(f.elf, i), nullptr);
        if (!d) return fail("the symbol table cannot be read");
        GElf_Sym g;
        for (int k = 0; gelf_getsym(d, k, &g); ++k) {
            Symbol sym;
            const char* name = elf_strptr(f.elf, s.link, g.st_name);
            if (!name) return fail("a symbol name lies outside the string table");
            sym.name = name;
            sym.value = std::uint32_t(g.st_value);
            sym.size = std::uint32_t(g.st_size);
            sym.bind = GELF_ST_BIND(g.st_info);
            sym.type = GELF_ST_TYPE(g.st_info);
            sym.shndx = g.st_shndx;
            // The checks look up the section a symbol lies in: one the object lacks is refused
            // here rather than read past the sections.
            if (sym.shndx != SHN_UNDEF && sym.shndx < SHN_LORESERVE && sym.shndx >= count)
                return fail("symbol " + (sym.name.empty() ? std::to_string(k) : sym.name) +
                            " lies in section " + std::to_string(sym.shndx) +
                            ", which the object does not have");
            o.symbols.push_back(std::move(sym));
        }
        break; // a relocatable object has one symbol table
    }

    for (std::size_t i = 0; i < count; ++i) {
        const Section& s = o.sections[i];
        if (s.type != SHT_REL && s.type != SHT_RELA) continue;
        if (s.info >= count) return fail("relocation section " + s.name + " patches no section");
        RelocationSection rs;
        rs.section = i;
        rs.target = s.info;
        Elf_Data* d = elf_getdata(elf_getscn(f.elf, i), nullptr);
        if (!d) return fail("relocation section " + s.name + " cannot be read");
        for (int k = 0;; ++k) {
            GElf_Rel rel;
            GElf_Rela rela;
            if (s.type == SHT_REL ? !gelf_getrel(d, k, &rel) : !gelf_getrela(d, k, &rela)) break;
            const GElf_Addr offset = s.type == SHT_REL ? rel.r_offset : rela.r_offset;
            const GElf_Xword info = s.type == SHT_REL ? rel.r_info : rela.r_info;
            rs.entries.push_back({std::uint32_t(offset), std::uint8_t(GELF_R_TYPE(info)),
                                  std::uint32_t(GELF_R_SYM(info))});
        }
        o.relocations.push_back(std::move(rs));
    }
    return true;
}

} // namespace elf
