// A reader for the one kind of file the handheld build produces: a 32-bit little-endian MIPS
// relocatable ELF object. Only what the checks need is read: sections, symbols, relocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf {

inline constexpr std::uint32_t SHT_PROGBITS = 1;
inline constexpr std::uint32_t SHT_SYMTAB = 2;
inline constexpr std::uint32_t SHT_RELA = 4;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHT_REL = 9;
inline constexpr std::uint32_t SHF_ALLOC = 0x2;
inline constexpr std::uint32_t SHF_EXECINSTR = 0x4;
inline constexpr std::uint16_t SHN_UNDEF = 0;
inline constexpr std::uint16_t SHN_LORESERVE = 0xFF00;
inline constexpr std::uint8_t STT_FUNC = 2;

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t entsize = 0;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t bind = 0;
    std::uint8_t type = 0;
    std::uint16_t shndx = 0;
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
    std::vector<std::uint8_t> bytes;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    std::vector<RelocationSection> relocations;

    // The section's contents as little-endian words (empty for NOBITS).
    std::vector<std::uint32_t> words(const Section& s) const;
};

// Reads and validates the file; on failure returns false with a message in `error`.
bool read(const std::string& path, Object& out, std::string& error);

} // namespace elf
