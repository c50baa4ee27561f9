#include "elf.h"

#include <fstream>
#include <iterator>

namespace elf {
namespace {

// ELF32 header and section header field offsets.
constexpr std::size_t EHDR_SIZE = 52;
constexpr std::size_t E_TYPE = 16, E_MACHINE = 18, E_SHOFF = 32, E_SHENTSIZE = 46, E_SHNUM = 48,
                      E_SHSTRNDX = 50;
constexpr std::size_t SHDR_SIZE = 40;
constexpr std::size_t SYM_SIZE = 16;
constexpr std::uint16_t ET_REL = 1;
constexpr std::uint16_t EM_MIPS = 8;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

bool in_file(const std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t size) {
    return at <= b.size() && size <= b.size() - at;
}

bool string_at(const Object& o, const Section& table, std::uint32_t index, std::string& out) {
    if (index >= table.size || !in_file(o.bytes, table.offset, table.size)) return false;
    std::size_t at = table.offset + index, end = std::size_t(table.offset) + table.size;
    out.clear();
    while (at < end && o.bytes[at] != 0) out.push_back(char(o.bytes[at++]));
    return at < end;
}

} // namespace

std::vector<std::uint32_t> Object::words(const Section& s) const {
    std::vector<std::uint32_t> out;
    if (s.type == SHT_NOBITS) return out;
    for (std::size_t at = 0; at + 4 <= s.size; at += 4) out.push_back(u32(bytes, s.offset + at));
    return out;
}

bool read(const std::string& path, Object& o, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    o.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = o.bytes;
    if (b.size() < EHDR_SIZE || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
        error = path + ": not an ELF file";
        return false;
    }
    if (b[4] != 1 || b[5] != 1) {
        error = path + ": not a 32-bit little-endian ELF file";
        return false;
    }
    if (u16(b, E_TYPE) != ET_REL || u16(b, E_MACHINE) != EM_MIPS) {
        error = path + ": not a MIPS relocatable object";
        return false;
    }
    const std::uint32_t shoff = u32(b, E_SHOFF);
    const std::uint16_t shnum = u16(b, E_SHNUM), shstrndx = u16(b, E_SHSTRNDX);
    if (u16(b, E_SHENTSIZE) != SHDR_SIZE || !in_file(b, shoff, std::uint64_t(shnum) * SHDR_SIZE) ||
        shstrndx >= shnum) {
        error = path + ": section header table is damaged";
        return false;
    }
    for (std::size_t i = 0; i < shnum; ++i) {
        const std::size_t h = shoff + i * SHDR_SIZE;
        Section s;
        s.type = u32(b, h + 4);
        s.flags = u32(b, h + 8);
        s.offset = u32(b, h + 16);
        s.size = u32(b, h + 20);
        s.link = u32(b, h + 24);
        s.info = u32(b, h + 28);
        s.entsize = u32(b, h + 36);
        s.name = std::to_string(u32(b, h)); // resolved below, once the name table is known
        if (s.type != SHT_NOBITS && !in_file(b, s.offset, s.size)) {
            error = path + ": section " + std::to_string(i) + " lies outside the file";
            return false;
        }
        o.sections.push_back(s);
    }
    const Section names = o.sections[shstrndx];
    for (auto& s : o.sections)
        if (!string_at(o, names, std::uint32_t(std::stoul(s.name)), s.name)) {
            error = path + ": a section name lies outside the name table";
            return false;
        }

    for (const auto& s : o.sections) {
        if (s.type != SHT_SYMTAB) continue;
        if (s.link >= o.sections.size()) {
            error = path + ": symbol table without a string table";
            return false;
        }
        const Section& strings = o.sections[s.link];
        for (std::size_t at = 0; at + SYM_SIZE <= s.size; at += SYM_SIZE) {
            const std::size_t e = s.offset + at;
            Symbol sym;
            if (!string_at(o, strings, u32(b, e), sym.name)) {
                error = path + ": a symbol name lies outside the string table";
                return false;
            }
            sym.value = u32(b, e + 4);
            sym.size = u32(b, e + 8);
            sym.bind = b[e + 12] >> 4;
            sym.type = b[e + 12] & 0xF;
            sym.shndx = u16(b, e + 14);
            o.symbols.push_back(sym);
        }
        break; // a relocatable object has one symbol table
    }

    for (std::size_t i = 0; i < o.sections.size(); ++i) {
        const Section& s = o.sections[i];
        if (s.type != SHT_REL && s.type != SHT_RELA) continue;
        const std::uint32_t entry = s.type == SHT_REL ? 8 : 12;
        if (s.info >= o.sections.size()) {
            error = path + ": relocation section " + s.name + " patches no section";
            return false;
        }
        RelocationSection rs;
        rs.section = i;
        rs.target = s.info;
        for (std::size_t at = 0; at + entry <= s.size; at += entry) {
            Relocation r;
            r.offset = u32(b, s.offset + at);
            const std::uint32_t info = u32(b, s.offset + at + 4);
            r.type = std::uint8_t(info & 0xFF);
            r.symbol = info >> 8;
            rs.entries.push_back(r);
        }
        o.relocations.push_back(std::move(rs));
    }
    return true;
}

} // namespace elf
