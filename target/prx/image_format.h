// The handheld's kernel module image: a 32-bit little-endian MIPS ELF file of its own type,
// linked at address 0, loaded as one segment, with its relocations in a section type of the
// platform's and its imports and exports described by tables the loader walks.
//
// Module information (.rodata.sceModuleInfo, 52 bytes, aligned 16)
//   0   u16  attribute (0x1000 kernel)
//   2   u8   minor version
//   3   u8   major version
//   4   28   name, NUL-terminated
//   32  u32  gp
//   36  u32  export table start    40  u32  export table end
//   44  u32  import table start    48  u32  import table end
//
// Export entry (.lib.ent, 16 bytes)
//   0  u32 name pointer (0 for the system library)   4  u16 version   6  u16 attribute
//   8  u8  length in words (4)   9  u8 variable count   10  u16 function count
//   12 u32 pointer to the entry table: function NIDs, variable NIDs, function addresses,
//          variable addresses
//
// Import entry (.lib.stub, 20 bytes)
//   0  u32 library name pointer   4  u16 version   6  u16 attribute
//   8  u8  length in words (5)   9  u8 variable count   10  u16 function count
//   12 u32 pointer to the NID table (.rodata.sceNid, one word per function)
//   16 u32 pointer to the stub table (.sceStub.text, 8 bytes per function, in NID order)
//
// Relocation entry (sections of type 0x700000A0, 8 bytes): u32 offset, u32 info with the type
// in bits 0-7, the segment of the patched word in bits 8-15 and the segment whose load address
// is added in bits 16-23. There is no symbol: the word already holds its link-time value.
#pragma once

#include <cstdint>

namespace qm::prx {

inline constexpr std::uint16_t kImageType = 0xFFA0;
inline constexpr std::uint16_t kMachineMips = 8;
inline constexpr std::uint32_t kRelocationSectionType = 0x700000A0;
inline constexpr std::uint32_t kKernelModuleBit = 0x80000000;
inline constexpr std::uint32_t kModuleInfoOffsetMask = 0x1FFFFFFF;
inline constexpr std::uint32_t kSegmentFlags = 5; // read and execute
inline constexpr std::uint32_t kSegmentAlign = 16;
inline constexpr std::uint32_t kElfHeaderSize = 52;
inline constexpr std::uint32_t kProgramHeaderSize = 32;

inline constexpr std::uint32_t kModuleInfoSize = 52;
inline constexpr std::uint32_t kModuleInfoAlign = 16;
inline constexpr std::uint32_t kModuleNameSize = 28;
inline constexpr std::uint16_t kKernelAttribute = 0x1000;

inline constexpr std::uint32_t kExportEntrySize = 16;
inline constexpr std::uint8_t kExportEntryWords = 4;
inline constexpr std::uint16_t kSystemLibraryAttribute = 0x8000;

inline constexpr std::uint32_t kImportEntrySize = 20;
inline constexpr std::uint8_t kImportEntryWords = 5;
inline constexpr std::uint32_t kStubSize = 8;
inline constexpr std::uint32_t kStubReturn = 0x03E00008; // jr $ra
inline constexpr std::uint32_t kStubNop = 0x00000000;

inline constexpr std::uint32_t kRelocationEntrySize = 8;
// The relocation types the loader accepts.
enum RelocationType : std::uint8_t {
    kRelNone = 0,
    kRel16 = 1,
    kRel32 = 2,
    kRel26 = 4,
    kRelHi16 = 5,
    kRelLo16 = 6,
};
bool relocation_type_accepted(std::uint32_t type);
const char* relocation_type_name(std::uint32_t type);

inline constexpr const char* kModuleInfoSection = ".rodata.sceModuleInfo";
inline constexpr const char* kExportSection = ".lib.ent";
inline constexpr const char* kImportSection = ".lib.stub";
inline constexpr const char* kNidSection = ".rodata.sceNid";
inline constexpr const char* kStubSection = ".sceStub.text";
inline constexpr const char* kResidentSection = ".rodata.sceResident";

// Sections the compiler emits that the image leaves out.
bool section_left_out(const char* name);
// Sections of small data (reached through gp) or of PIC code, which the loader cannot serve.
bool section_small_data_or_pic(const char* name);

// Little-endian words, as the image stores them.
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

} // namespace qm::prx
