// The one kind of file the handheld build produces, a 32-bit little-endian MIPS relocatable ELF
// object, read through libelf. Only what the checks need is kept: sections, symbols,
// relocations; their constants are <elf.h>'s.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace elf {

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::vector<std::uint8_t> bytes; // the file's bytes; empty for NOBITS
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t bind = 0;
    std::uint8_t type = 0;
    std::uint16_t shndx = 0; // a section of Object::sections, or one of the reserved indexes
};

struct Relocation {
    std::uint32_t offset = 0;
    std::uint8_t type = 0;
    std::uint32_t symbol = 0; // index into Object::symbols
};

struct RelocationSection {
    std::size_t section = 0; // the relocation section itself
    std::size_t target = 0;  // the section it patches
    std::vector<Relocation> entries;
};

struct Object {
    std::vector<Section> sections; // by their index in the file, the null section first
    std::vector<Symbol> symbols;
    std::vector<RelocationSection> relocations;

    // The section's contents as little-endian words (empty for NOBITS).
    std::vector<std::uint32_t> words(const Section& s) const;
};

// Reads and validates the file; on failure returns false with a message in `error`.
bool read(const std::string& path, Object& out, std::string& error);

} // namespace elf
