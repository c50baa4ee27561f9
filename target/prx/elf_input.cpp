#include "target/prx/elf_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::prx {

std::string libelf_error() {
    const char* m = elf_errmsg(-1);
    return m ? m : "unknown libelf error";
}

ElfInput::~ElfInput() {
    if (elf_) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
}

bool ElfInput::open(const std::string& path, std::string& error) {
    elf_version(EV_CURRENT);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
        error = path + ": not an ELF file";
        return false;
    }
    Elf32_Ehdr* eh = elf32_getehdr(elf_);
    if (!eh || eh->e_ident[EI_DATA] != ELFDATA2LSB || eh->e_machine != EM_MIPS) {
        error = path + ": not a 32-bit little-endian MIPS ELF file";
        return false;
    }
    header_ = *eh;
    size_t names = 0;
    if (elf_getshdrstrndx(elf_, &names) != 0) {
        error = path + ": " + libelf_error();
        return false;
    }
    for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn; scn = elf_nextscn(elf_, scn)) {
        Elf32_Shdr* sh = elf32_getshdr(scn);
        const char* name = sh ? elf_strptr(elf_, names, sh->sh_name) : nullptr;
        if (!sh || !name) {
            error = path + ": unreadable section header: " + libelf_error();
            return false;
        }
        InputSection s{elf_ndxscn(scn), name, *sh, {}};
        if (sh->sh_type != SHT_NOBITS && sh->sh_size > 0) {
            Elf_Data* d = elf_rawdata(scn, nullptr);
            if (!d || d->d_size != sh->sh_size) {
                error = path + ": cannot read section " + name + ": " + libelf_error();
                return false;
            }
            const auto* b = static_cast<const std::uint8_t*>(d->d_buf);
            s.bytes.assign(b, b + d->d_size);
        }
        if (sh->sh_type == SHT_SYMTAB) {
            Elf_Data* d = elf_getdata(scn, nullptr);
            if (!d) {
                error = path + ": cannot read the symbol table: " + libelf_error();
                return false;
            }
            std::size_t n = sh->sh_entsize ? sh->sh_size / sh->sh_entsize : 0;
            for (std::size_t i = 0; i < n; ++i) {
                GElf_Sym g;
                if (!gelf_getsym(d, int(i), &g)) {
                    error = path + ": unreadable symbol: " + libelf_error();
                    return false;
                }
                const char* sname = elf_strptr(elf_, sh->sh_link, g.st_name);
                Elf32_Sym sym{std::uint32_t(g.st_name), std::uint32_t(g.st_value), std::uint32_t(g.st_size),
                              g.st_info, g.st_other, g.st_shndx};
                symbols_.push_back({sname ? sname : "", sym});
            }
        }
        sections_.push_back(std::move(s));
    }
    return true;
}

const InputSection* ElfInput::section(const std::string& name) const {
    for (const InputSection& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const InputSymbol* ElfInput::symbol(const std::string& name) const {
    for (const InputSymbol& s : symbols_)
        if (s.name == name && s.sym.st_shndx != SHN_UNDEF && ELF32_ST_BIND(s.sym.st_info) != STB_LOCAL) return &s;
    return nullptr;
}

} // namespace qm::prx
