#include "target/prx/image_format.h"

#include <cstring>
#include <initializer_list>

namespace qm::prx {

bool relocation_type_accepted(std::uint32_t type) {
    switch (type) {
    case kRelNone:
    case kRel16:
    case kRel32:
    case kRel26:
    case kRelHi16:
    case kRelLo16: return true;
    default: return false;
    }
}

const char* relocation_type_name(std::uint32_t type) {
    switch (type) {
    case kRelNone: return "NONE";
    case kRel16: return "16";
    case kRel32: return "32";
    case 3: return "REL32";
    case kRel26: return "26";
    case kRelHi16: return "HI16";
    case kRelLo16: return "LO16";
    case 7: return "GPREL16";
    case 8: return "LITERAL";
    case 9: return "GOT16";
    case 10: return "PC16";
    case 11: return "CALL16";
    case 12: return "GPREL32";
    default: return "unknown";
    }
}

bool section_left_out(const char* name) {
    static const char* const kExact[] = {".reginfo", ".MIPS.abiflags", ".pdr", ".gnu.attributes",
                                         ".comment"};
    for (const char* n : kExact)
        if (std::strcmp(name, n) == 0) return true;
    return std::strncmp(name, ".mdebug.", 8) == 0;
}

bool section_small_data_or_pic(const char* name) {
    for (const char* p : {".sdata", ".sbss", ".scommon", ".got", ".lit4", ".lit8"}) {
        std::size_t n = std::strlen(p);
        if (std::strncmp(name, p, n) == 0 && (name[n] == 0 || name[n] == '.')) return true;
    }
    return false;
}

} // namespace qm::prx
