#include "object_check.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <set>

#include "lists.h"

namespace {

// Sections that only a hosted C++ runtime or an unwinder reads; the handheld's loader runs no
// constructors and the module throws nothing.
const char* const kRuntimeSections[] = {".ctors", ".dtors", ".init_array", ".fini_array",
                                        ".preinit_array", ".eh_frame", ".eh_frame_hdr",
                                        ".gcc_except_table"};

// References that mean the code expects a C++ runtime: heap, exceptions, guards, atexit.
struct RuntimePattern {
    const char* pattern;
    const char* what;
};
const RuntimePattern kRuntimeSymbols[] = {
    {"__cxa_*", "the C++ runtime"},
    {"_Znw*", "operator new"},
    {"_Zna*", "operator new[]"},
    {"_Zdl*", "operator delete"},
    {"_Zda*", "operator delete[]"},
    {"__gxx_personality*", "the exception personality routine"},
    {"_Unwind_*", "the unwinder"},
    {"_ZTI*", "run-time type information"},
    {"atexit", "atexit"},
};

// The relocation types the handheld's loader applies.
struct RelocationType {
    std::uint8_t type;
    const char* name;
};
const RelocationType kAcceptedRelocations[] = {
    {R_MIPS_NONE, "R_MIPS_NONE"}, {R_MIPS_16, "R_MIPS_16"},     {R_MIPS_32, "R_MIPS_32"},
    {R_MIPS_26, "R_MIPS_26"},     {R_MIPS_HI16, "R_MIPS_HI16"}, {R_MIPS_LO16, "R_MIPS_LO16"},
};

const char* relocation_name(std::uint8_t type) {
    switch (type) {
    case R_MIPS_REL32: return "R_MIPS_REL32";
    case R_MIPS_GPREL16: return "R_MIPS_GPREL16";
    case R_MIPS_LITERAL: return "R_MIPS_LITERAL";
    case R_MIPS_GOT16: return "R_MIPS_GOT16";
    case R_MIPS_PC16: return "R_MIPS_PC16";
    case R_MIPS_CALL16: return "R_MIPS_CALL16";
    case R_MIPS_GPREL32: return "R_MIPS_GPREL32";
    case R_MIPS_JALR: return "R_MIPS_JALR";
    default:
        for (const auto& r : kAcceptedRelocations)
            if (r.type == type) return r.name;
        return "an unknown type";
    }
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string hex(std::uint32_t v, int width = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
    return buf;
}

// The function symbol of `section` that covers `offset`, for messages.
std::string function_at(const elf::Object& o, std::size_t section, std::uint32_t offset) {
    for (const auto& s : o.symbols)
        if (s.shndx == section && s.type == STT_FUNC && offset >= s.value &&
            offset < s.value + std::max<std::uint32_t>(s.size, 1))
            return s.name;
    return "?";
}

int check_symbols(const elf::Object& o, const ObjectLimits& limits, std::ostream& out,
                  std::ostream& err) {
    int failures = 0;
    std::set<std::string> undefined;
    for (std::size_t i = 1; i < o.symbols.size(); ++i)
        if (o.symbols[i].shndx == SHN_UNDEF && !o.symbols[i].name.empty())
            undefined.insert(o.symbols[i].name);

    for (const auto& s : o.symbols)
        for (const auto& p : kRuntimeSymbols)
            if (!s.name.empty() && lists::glob(p.pattern, s.name)) {
                err << "error: " << s.name << " refers to " << p.what
                    << ", which a kernel module does not have\n";
                ++failures;
            }

    const std::set<std::string> allowed(limits.operations.begin(), limits.operations.end());
    const std::set<std::string> pending(limits.pending.begin(), limits.pending.end());
    out << "undefined symbols (" << undefined.size() << "), each a platform operation:\n";
    for (const auto& name : undefined) {
        if (allowed.count(name)) {
            out << "  " << name << "\n";
        } else if (pending.count(name)) {
            out << "  " << name << "  ABSENT: plug-in code that no source defines yet\n";
        } else {
            err << "error: undefined symbol " << name
                << " is not a platform or extension operation of the operation list\n";
            ++failures;
        }
    }
    for (const auto& name : limits.defined) {
        const bool found = std::any_of(o.symbols.begin(), o.symbols.end(), [&](const elf::Symbol& s) {
            return s.name == name && s.shndx != SHN_UNDEF;
        });
        if (!found) {
            err << "error: " << name << " is not defined in the object\n";
            ++failures;
        }
    }
    for (const auto& name : pending)
        for (const auto& s : o.symbols)
            if (s.name == name && s.shndx != SHN_UNDEF) {
                out << "note: " << name << " is defined now; it is no longer pending\n";
                break;
            }
    return failures;
}

int check_sections(const elf::Object& o, std::ostream& err) {
    int failures = 0;
    for (const auto& s : o.sections)
        for (const char* bad : kRuntimeSections)
            if (s.name == bad || starts_with(s.name, (std::string(bad) + ".").c_str()) ||
                s.name == std::string(".rel") + bad || s.name == std::string(".rela") + bad) {
                err << "error: section " << s.name
                    << " needs a C++ runtime or an unwinder the handheld does not have\n";
                ++failures;
            }
    return failures;
}

int check_instructions(const elf::Object& o, std::ostream& out, std::ostream& err) {
    int failures = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < o.sections.size(); ++i) {
        const auto& s = o.sections[i];
        if (!(s.flags & SHF_EXECINSTR) || s.type != SHT_PROGBITS) continue;
        const auto words = o.words(s);
        count += words.size();
        for (std::size_t w = 0; w < words.size(); ++w)
            if (const char* name = missing_instruction(words[w])) {
                const std::uint32_t at = std::uint32_t(w * 4);
                err << "error: " << s.name << "+" << hex(at, 4) << " in " << function_at(o, i, at)
                    << ": " << name << " (" << hex(words[w]) << "), which the handheld's CPU lacks\n";
                ++failures;
            }
    }
    out << "instructions: " << count << " words of code, none the handheld's CPU lacks"
        << (failures ? " -- FAILED" : "") << "\n";
    return failures;
}

int check_relocations(const elf::Object& o, std::ostream& out, std::ostream& err) {
    int failures = 0;
    std::size_t count = 0;
    for (const auto& rs : o.relocations) {
        const auto& target = o.sections[rs.target];
        if (!(target.flags & SHF_ALLOC)) continue; // never loaded
        for (std::size_t k = 0; k < rs.entries.size(); ++k) {
            const auto& r = rs.entries[k];
            ++count;
            const bool accepted =
                std::any_of(std::begin(kAcceptedRelocations), std::end(kAcceptedRelocations),
                            [&](const RelocationType& a) { return a.type == r.type; });
            const std::string sym = r.symbol < o.symbols.size() ? o.symbols[r.symbol].name : "?";
            if (!accepted) {
                err << "error: " << target.name << "+" << hex(r.offset, 4) << " in "
                    << function_at(o, rs.target, r.offset) << ": relocation "
                    << relocation_name(r.type) << " (" << int(r.type) << ") against "
                    << (sym.empty() ? "a section" : sym) << ", which the loader refuses\n";
                ++failures;
                continue;
            }
            // The loader carries a HI16 into the LO16 that follows it.
            if (r.type == R_MIPS_HI16) {
                const bool paired = std::any_of(
                    rs.entries.begin() + std::ptrdiff_t(k) + 1, rs.entries.end(),
                    [&](const elf::Relocation& n) { return n.type == R_MIPS_LO16 && n.symbol == r.symbol; });
                if (!paired) {
                    err << "error: " << target.name << "+" << hex(r.offset, 4)
                        << ": R_MIPS_HI16 against " << sym << " with no R_MIPS_LO16 after it\n";
                    ++failures;
                }
            }
        }
    }
    out << "relocations: " << count << " in loaded sections, all of types the loader applies"
        << (failures ? " -- FAILED" : "") << "\n";
    return failures;
}

int check_sizes(const elf::Object& o, const ObjectLimits& limits, std::ostream& out,
                std::ostream& err) {
    std::uint32_t image = 0, bss = 0;
    out << "allocated sections:\n";
    for (const auto& s : o.sections) {
        if (!(s.flags & SHF_ALLOC)) continue;
        const bool nobits = s.type == SHT_NOBITS;
        out << "  " << std::left << std::setw(28) << s.name << std::right << std::setw(7) << s.size
            << (nobits ? "  (not loaded)" : "") << "\n";
        (nobits ? bss : image) += s.size;
    }
    for (const auto& s : o.symbols)
        if (s.name == "embedded_font" && s.shndx != SHN_UNDEF)
            out << "  of which embedded_font: " << s.size << " bytes\n";
    out << "loaded image: " << image << " bytes of " << limits.image_limit << "\n";
    int failures = 0;
    if (image > limits.image_limit) {
        err << "error: the loaded image is " << image << " bytes, over its limit of "
            << limits.image_limit << "\n";
        ++failures;
    }

    std::uint32_t needed = 0;
    for (const auto& e : limits.state) needed += e.bytes;
    out << ".bss: " << bss << " bytes; the state the design gives the plug-in needs " << needed
        << ":\n";
    for (const auto& e : limits.state) {
        const elf::Symbol* found = nullptr;
        for (const auto& s : o.symbols)
            if (s.name == e.name && s.shndx != SHN_UNDEF && s.shndx < SHN_LORESERVE)
                found = &s;
        out << "  " << std::left << std::setw(20) << e.name << std::right << std::setw(7) << e.bytes;
        if (found)
            out << "  has " << std::setw(6) << found->size << " in "
                << o.sections[found->shndx].name;
        else
            out << "  absent from the object";
        out << (e.what.empty() ? "" : "  (" + e.what + ")") << "\n";
    }
    return failures;
}

} // namespace

const char* missing_instruction(std::uint32_t w) {
    const std::uint32_t op = w >> 26, rs = (w >> 21) & 0x1F, rt = (w >> 16) & 0x1F, fn = w & 0x3F;
    switch (op) {
    case 0x00: // SPECIAL
        switch (fn) {
        case 0x14: return "dsllv";
        case 0x16: return "dsrlv";
        case 0x17: return "dsrav";
        case 0x1C: return "dmult";
        case 0x1D: return "dmultu";
        case 0x1E: return "ddiv";
        case 0x1F: return "ddivu";
        case 0x2C: return "dadd";
        case 0x2D: return "daddu";
        case 0x2E: return "dsub";
        case 0x2F: return "dsubu";
        case 0x30: return "tge";
        case 0x31: return "tgeu";
        case 0x32: return "tlt";
        case 0x33: return "tltu";
        case 0x34: return "teq";
        case 0x36: return "tne";
        case 0x38: return "dsll";
        case 0x3A: return "dsrl";
        case 0x3B: return "dsra";
        case 0x3C: return "dsll32";
        case 0x3E: return "dsrl32";
        case 0x3F: return "dsra32";
        default: return nullptr;
        }
    case 0x01: // REGIMM
        switch (rt) {
        case 0x08: return "tgei";
        case 0x09: return "tgeiu";
        case 0x0A: return "tlti";
        case 0x0B: return "tltiu";
        case 0x0C: return "teqi";
        case 0x0E: return "tnei";
        default: return nullptr;
        }
    case 0x11: // COP1: the FPU is single precision and 32-bit
        if (rs == 0x01) return "dmfc1";
        if (rs == 0x05) return "dmtc1";
        if (rs == 0x11) return "double-precision FPU operation";
        if (rs == 0x15) return "64-bit integer FPU operation";
        return nullptr;
    case 0x18: return "daddi";
    case 0x19: return "daddiu";
    case 0x1A: return "ldl";
    case 0x1B: return "ldr";
    case 0x1C: // SPECIAL2: MIPS32's encodings, which this core uses for other things
        switch (fn) {
        case 0x00: return "MIPS32 madd";
        case 0x01: return "MIPS32 maddu";
        case 0x02: return "MIPS32 mul";
        case 0x04: return "MIPS32 msub";
        case 0x05: return "MIPS32 msubu";
        case 0x20: return "MIPS32 clz";
        case 0x21: return "MIPS32 clo";
        default: return "a MIPS32 SPECIAL2 instruction";
        }
    case 0x27: return "lwu";
    case 0x2C: return "sdl";
    case 0x2D: return "sdr";
    case 0x34: return "lld";
    case 0x35: return "ldc1";
    case 0x37: return "ld";
    case 0x3C: return "scd";
    case 0x3D: return "sdc1";
    case 0x3F: return "sd";
    default: return nullptr;
    }
}

int check_object(const elf::Object& o, const ObjectLimits& limits, std::ostream& out,
                 std::ostream& err) {
    int failures = 0;
    failures += check_symbols(o, limits, out, err);
    failures += check_sections(o, err);
    failures += check_instructions(o, out, err);
    failures += check_relocations(o, out, err);
    failures += check_sizes(o, limits, out, err);
    return failures;
}
