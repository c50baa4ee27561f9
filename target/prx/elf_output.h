// Writing an ELF file through libelf from whole sections. The section name table is added
// last. With `own_layout` the caller has placed every section (sh_offset) and the writer puts
// the name table and the section headers after the last of them; otherwise libelf lays the
// file out.
#pragma once

#include <libelf.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::prx {

struct OutputSection {
    std::string name;
    Elf32_Shdr header{}; // sh_name is the writer's
    std::vector<std::uint8_t> bytes; // little-endian, as they go to the file; unused for NOBITS
};

// Writes the file `path` whole or not at all (sim/files/output.h): beside its name, and given
// the name only once `check`, when given, has accepted what was written (it reads the file it
// is handed); a file the name held before stays when the writing or the check fails.
using WrittenCheck = std::function<bool(const std::string& written, std::string& error)>;
bool write_elf(const std::string& path, Elf32_Ehdr ehdr, const std::optional<Elf32_Phdr>& phdr,
               std::vector<OutputSection> sections, bool own_layout, std::string& error,
               const WrittenCheck& check = {});

} // namespace qm::prx
