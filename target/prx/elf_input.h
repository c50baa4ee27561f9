// An ELF file of the cross toolchain's, open for reading through libelf: its sections and its
// symbol table, for the steps that turn the linked module into the handheld's image.
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::prx {

struct InputSection {
    std::size_t index;
    std::string name;
    Elf32_Shdr header;
    std::vector<std::uint8_t> bytes; // empty for NOBITS
};

struct InputSymbol {
    std::string name;
    Elf32_Sym sym;
};

class ElfInput {
public:
    // Opens and reads the whole file; false with a message naming the file on failure.
    bool open(const std::string& path, std::string& error);
    ~ElfInput();

    const Elf32_Ehdr& header() const { return header_; }
    const std::vector<InputSection>& sections() const { return sections_; }
    const std::vector<InputSymbol>& symbols() const { return symbols_; }
    const InputSection* section(const std::string& name) const;
    const InputSymbol* symbol(const std::string& name) const; // a defined global of that name

private:
    int fd_ = -1;
    Elf* elf_ = nullptr;
    Elf32_Ehdr header_{};
    std::vector<InputSection> sections_;
    std::vector<InputSymbol> symbols_;
};

// libelf's message for its latest error.
std::string libelf_error();

} // namespace qm::prx
