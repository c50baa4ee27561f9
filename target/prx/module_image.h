// Reading a kernel module image the way the handheld's loader reads it, and checking every rule
// of the format on the way (image_format.h describes the layout). A damaged image yields the
// rule it breaks and where, never a read outside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "target/prx/operation_table.h"

namespace qm::prx {

struct ImageSection {
    unsigned index;
    std::string name;
    std::uint32_t type, flags, addr, offset, size, align, info, entsize;
    bool allocated() const;
    bool executable() const;
};

struct ImportedFunction {
    const Operation* operation;
    std::uint32_t stub; // address of its 8-byte stub
};

struct ImportEntry {
    std::uint32_t address;
    std::string library;
    std::uint16_t version, attribute;
    std::uint32_t nid_table, stub_table;
    std::vector<ImportedFunction> functions;
};

struct ExportedEntry {
    std::string_view name; // the operation's, or module_start's and module_info's
    std::uint32_t nid;
    std::uint32_t address;
};

struct ExportEntry {
    std::uint32_t address;
    std::string library; // empty for the system library
    std::uint16_t version, attribute;
    std::vector<ExportedEntry> functions, variables; // a library offers functions only
};

struct ImageRelocation {
    std::uint32_t offset; // module-relative address of the patched word
    std::uint8_t type;
    unsigned section; // index of the patched section
};

struct ModuleImage {
    std::uint32_t file_size;
    std::uint32_t entry;
    std::uint32_t load_offset, file_bytes, memory_bytes; // of the one loaded segment
    std::uint32_t module_info_address;
    std::uint16_t attribute;
    std::uint8_t version_minor, version_major;
    std::string name;
    std::uint32_t gp, ent_top, ent_end, stub_top, stub_end;
    std::vector<ImageSection> sections;
    std::vector<ExportEntry> exports;
    std::vector<ImportEntry> imports;
    std::vector<ImageRelocation> relocations;
    // The segment as the loader places it at address 0: the file's loaded bytes, then zeros up
    // to the memory size.
    std::vector<std::uint8_t> memory;

    const ImageSection* section(std::string_view name) const;
};

// The rule an image breaks, as the format names it, and the details of where. A file that could
// not be read at all, or that holds more than kLargestImageFile, breaks no rule: its detail is
// the whole message, "FILE: cannot read: REASON" or "FILE: more than N bytes, ...".
struct ImageFault {
    std::string rule;
    std::string detail;
    bool unread() const { return rule.empty(); }
    std::string message() const { return unread() ? detail : rule + ": " + detail; }
};

// The most bytes a module image file may hold: its loaded bytes fit the handheld's 32 MiB of
// main memory, and the file adds their relocations and the section headers. No more is read.
inline constexpr std::uint32_t kLargestImageFile = 64u << 20;

std::optional<ModuleImage> read_module_image(std::span<const std::uint8_t> file, ImageFault& fault);
// The same from a file, of which no more than kLargestImageFile + 1 bytes are read.
std::optional<ModuleImage> read_module_image_file(const std::string& path, ImageFault& fault);

// The module's memory as it stands once loaded at `base`, with every relocation applied: a
// HI16 takes its carry from the LO16 that follows it, as the handheld's loader does it.
std::vector<std::uint8_t> relocated_memory(const ModuleImage& image, std::uint32_t base);

} // namespace qm::prx
