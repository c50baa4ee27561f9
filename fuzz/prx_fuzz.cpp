// Any bytes as a kernel module image, through the reader that prx-info, --prx, a scenario's prx
// line and a stick's plug-in list all use: it never reads outside what it was given (the
// sanitizers watch); a refused image names the rule it breaks; an accepted one keeps every
// promise the emulated loader relies on, and relocating it patches only the bytes its
// relocations name, with nothing changed at address 0.
//
// The mutator knows the image's structure: most of its changes are to a field of the ELF
// header, the program header, a section header, a relocation entry, a word a relocation
// patches (a table pointer, an exported address) or an import or export entry, to a value
// chosen to cross a bound (0, the end of the file, of the loaded bytes or of the module, a
// section's start or end, far past the module, the top of 32 bits); it also clears or sets a
// section's flags, moves a section, cuts the file at a structure's end, and leaves the rest to
// libFuzzer's byte mutations.
//
// Seeds (corpus/prx/), each the image of `make prx` (make-prx-image) or the tests' fixture
// (good-fixture) as they stood when the harness came, or that image with one damage:
//   lib-ent-not-loaded-far      .lib.ent not allocated, at 0x7FFF0000, the module information's
//                               export bounds following it and .rel.lib.ent no longer a
//                               relocation section
//   sce-nid-not-loaded-far      .rodata.sceNid not allocated, at 0x7FFF0000, the first import's
//                               NID table pointer following it
//   stub-text-not-loaded-after-the-end  .sceStub.text not allocated, at the module's end, the
//                               first import's stub table pointer following it
//   rel16-on-the-last-halfword  .bss not allocated, p_memsz cut to p_filesz, and the first
//                               entry of .rel.rodata a 16 on the module's last halfword
//   section-bytes-past-4gib     .text's sh_offset 0xFFFFFFF0
//   hi16-without-lo16           the last entry of .rel.text a HI16
//   larger-than-the-handheld    p_memsz 32 MiB + 16
//   cut-in-the-section-headers  the file less its last 30 bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "target/prx/image_format.h"
#include "target/prx/module_image.h"

namespace {

using namespace qm::prx;

constexpr std::uint32_t kAlloc = 0x2, kNobits = 8;

bool known_rule(const std::string& rule) {
    static const char* const rules[] = {
        "ELF file",           "ELF header",   "program header", "section headers", "left-out sections",
        "no small data, no PIC", "module information", "export table", "import table", "relocations"};
    for (const char* r : rules)
        if (rule == r) return true;
    return false;
}

bool inside(std::uint64_t addr, std::uint64_t size, std::uint64_t limit) { return addr <= limit && size <= limit - addr; }

// The bytes a relocation of `type` patches.
std::uint32_t patched_bytes(std::uint8_t type) { return type == kRel16 ? 2 : type == kRelNone ? 0 : 4; }

void check_image(const ModuleImage& m, std::size_t file_size) {
    FUZZ_CHECK(m.memory.size() == m.memory_bytes && m.file_bytes <= m.memory_bytes, "the memory is the segment's");
    FUZZ_CHECK(inside(m.load_offset, m.file_bytes, file_size), "the loaded bytes lie in the file");
    for (const ImageSection& s : m.sections) {
        if (!s.allocated()) continue;
        FUZZ_CHECK(inside(s.addr, s.size, m.memory_bytes), "an allocated section lies in the module");
        if (s.type != kNobits) FUZZ_CHECK(inside(s.addr, s.size, m.file_bytes), "loaded data lies in the loaded bytes");
    }
    for (const char* table : {kExportSection, kImportSection, kNidSection, kStubSection}) {
        const ImageSection* s = m.section(table);
        FUZZ_CHECK(s && s->allocated() && s->type != kNobits, "a table the loader walks is loaded data");
    }
    FUZZ_CHECK(inside(m.module_info_address, kModuleInfoSize, m.file_bytes), "the module information is loaded");
    const ImageSection* stubs = m.section(kStubSection);
    for (const ImportEntry& e : m.imports)
        for (const ImportedFunction& f : e.functions)
            FUZZ_CHECK(f.stub >= stubs->addr && inside(f.stub - stubs->addr, kStubSize, stubs->size),
                       "a stub lies in the stub section");
    for (const ImageRelocation& r : m.relocations) {
        FUZZ_CHECK(r.section >= 1 && r.section <= m.sections.size(), "a relocation patches a section");
        const ImageSection& s = m.sections[r.section - 1];
        FUZZ_CHECK(r.offset >= s.addr && inside(r.offset - s.addr, patched_bytes(r.type), s.size),
                   "a relocation patches its section's bytes");
    }

    // At 0 the module is where it was linked; elsewhere only the patched bytes change.
    FUZZ_CHECK(relocated_memory(m, 0) == m.memory, "relocated at 0, nothing changes");
    std::vector<bool> patched(m.memory.size());
    for (const ImageRelocation& r : m.relocations)
        for (std::uint32_t i = 0; i < patched_bytes(r.type); ++i) patched[r.offset + i] = true;
    const std::vector<std::uint8_t> moved = relocated_memory(m, 0x08804000);
    FUZZ_CHECK(moved.size() == m.memory.size(), "relocation keeps the size");
    for (std::size_t i = 0; i < moved.size(); ++i)
        if (!patched[i]) FUZZ_CHECK(moved[i] == m.memory[i], "relocation changes only the bytes it patches");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ImageFault fault;
    const auto image = read_module_image({data, size}, fault);
    if (!image) {
        FUZZ_CHECK(known_rule(fault.rule), "a refused image names a rule of the format");
        FUZZ_CHECK(!fault.detail.empty() && fault.detail.find('\0') == std::string::npos,
                   "a refused image says what is wrong");
        return 0;
    }
    FUZZ_CHECK(image->file_size == size, "the image is the whole file");
    check_image(*image, size);
    return 0;
}

#ifdef QM_FUZZ_ENGINE

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// The image being mutated, read as far as its bytes allow; every access is bounded by `size`.
class Image {
public:
    Image(std::uint8_t* data, std::size_t size, std::minstd_rand& rng) : d_(data), size_(size), rng_(rng) {}

    bool elf() const { return size_ >= kElfHeaderSize && std::memcmp(d_, "\x7f" "ELF", 4) == 0; }
    std::uint32_t get(std::size_t at, int width) const {
        if (at + width > size_) return 0;
        return width == 2 ? get16(d_ + at) : width == 1 ? d_[at] : get32(d_ + at);
    }
    void put(std::size_t at, int width, std::uint32_t v) {
        if (at + width > size_) return;
        if (width == 2) put16(d_ + at, std::uint16_t(v));
        else if (width == 1) d_[at] = std::uint8_t(v);
        else put32(d_ + at, v);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

    std::size_t phdr() const { return get(28, 4); }
    std::uint32_t load_offset() const { return get(phdr() + 4, 4); }
    std::uint32_t file_bytes() const { return get(phdr() + 16, 4); }
    std::uint32_t memory_bytes() const { return get(phdr() + 20, 4); }
    // Section headers that lie in the file.
    std::uint32_t sections() const {
        const std::uint64_t shoff = get(32, 4), n = get(48, 2);
        if (shoff >= size_) return 0;
        return std::uint32_t(std::min<std::uint64_t>(n, (size_ - shoff) / 40));
    }
    std::size_t shdr(std::uint32_t i) const { return get(32, 4) + 40ull * i; }
    std::string_view name(std::uint32_t i) const {
        const std::uint32_t strings = get(50, 2);
        if (strings >= sections()) return {};
        const std::uint64_t at = std::uint64_t(get(shdr(strings) + 16, 4)) + get(shdr(i), 4);
        if (at >= size_) return {};
        const char* p = reinterpret_cast<const char*>(d_ + at);
        return {p, strnlen(p, size_ - at)};
    }
    std::optional<std::uint32_t> find(std::string_view wanted) const {
        for (std::uint32_t i = 0; i < sections(); ++i)
            if (name(i) == wanted) return i;
        return std::nullopt;
    }
    std::optional<std::uint32_t> any_section(std::uint32_t type = 0) {
        std::vector<std::uint32_t> found;
        for (std::uint32_t i = 1; i < sections(); ++i)
            if (type == 0 || get(shdr(i) + 4, 4) == type) found.push_back(i);
        if (found.empty()) return std::nullopt;
        return found[below(std::uint32_t(found.size()))];
    }
    // The file offset of a relocation entry, if the image has one.
    std::optional<std::size_t> any_relocation() {
        const auto s = any_section(kRelocationSectionType);
        if (!s) return std::nullopt;
        const std::uint32_t n = get(shdr(*s) + 20, 4) / kRelocationEntrySize;
        if (n == 0) return std::nullopt;
        return std::size_t(get(shdr(*s) + 16, 4)) + std::size_t(kRelocationEntrySize) * below(std::min(n, 1u << 20));
    }

    // A value that crosses a bound, or one near `old`.
    std::uint32_t interesting(std::uint32_t old) {
        std::vector<std::uint32_t> v = {0, 1, 2, 4, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                        0x10000, 0x7FFF0000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFC,
                                        0xFFFFFFFF, old + 1, old - 1, old + 2, old - 2, old + 4, old - 4,
                                        old + 16, old ^ 0x80000000};
        for (std::uint32_t end : {std::uint32_t(size_), file_bytes(), memory_bytes(), load_offset() + file_bytes()})
            for (std::uint32_t delta : {0u, 1u, 2u, 4u, 8u}) v.push_back(end - delta);
        if (auto s = any_section()) {
            const std::uint32_t addr = get(shdr(*s) + 12, 4), offset = get(shdr(*s) + 16, 4),
                                bytes = get(shdr(*s) + 20, 4);
            for (std::uint32_t x : {addr, offset, bytes, addr + bytes, addr + bytes - 2, addr + bytes - 4})
                v.push_back(x);
        }
        return v[below(std::uint32_t(v.size()))];
    }

    void mutate_field(std::size_t at, int width) { put(at, width, interesting(get(at, width))); }

    void mutate() {
        switch (below(9)) {
        case 0: { // a field of the ELF header
            static const std::pair<int, int> fields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {32, 4},
                                                         {42, 2}, {44, 2}, {46, 2}, {48, 2}, {50, 2}};
            const auto [at, width] = fields[below(std::size(fields))];
            mutate_field(at, width);
            break;
        }
        case 1: // a field of the program header
            mutate_field(phdr() + 4 * below(8), 4);
            break;
        case 2: { // a field of a section header: its type and flags from their own kinds
            const auto s = any_section();
            if (!s) break;
            const std::size_t h = shdr(*s);
            switch (below(4)) {
            case 0: {
                static const std::uint32_t types[] = {0, 1, 3, kNobits, 9, 4, kRelocationSectionType};
                put(h + 4, 4, types[below(std::size(types))]);
                break;
            }
            case 1: put(h + 8, 4, get(h + 8, 4) ^ (1u << below(3))); break; // write, alloc, execute
            default: mutate_field(h + 4 * (3 + below(7)), 4); break;        // addr ... entsize
            }
            break;
        }
        case 3: { // a section moved: its address, and its bytes where the segment places them
            const auto s = any_section();
            if (!s) break;
            const std::uint32_t addr = interesting(get(shdr(*s) + 12, 4));
            put(shdr(*s) + 12, 4, addr);
            if (below(2)) put(shdr(*s) + 16, 4, load_offset() + addr);
            if (below(2)) put(shdr(*s) + 8, 4, get(shdr(*s) + 8, 4) & ~kAlloc);
            break;
        }
        case 4: { // a relocation entry: where it patches, or its type
            const auto r = any_relocation();
            if (!r) break;
            if (below(2)) {
                mutate_field(*r, 4);
            } else {
                static const std::uint32_t infos[] = {kRelNone, kRel16, kRel32, 3, kRel26, kRelHi16, kRelLo16, 7, 0x102};
                put(*r + 4, 4, infos[below(std::size(infos))]);
            }
            break;
        }
        case 5: { // a word a relocation patches: a table pointer, an exported address, code
            const auto r = any_relocation();
            if (r) mutate_field(std::size_t(load_offset()) + get(*r, 4), 4);
            break;
        }
        case 6: { // a field of an import or export entry
            const bool imports = below(2);
            const auto s = find(imports ? kImportSection : kExportSection);
            if (!s) break;
            const std::uint32_t entry = imports ? kImportEntrySize : kExportEntrySize;
            const std::uint32_t n = std::max(1u, get(shdr(*s) + 20, 4) / entry);
            const std::size_t at = std::size_t(get(shdr(*s) + 16, 4)) + std::size_t(entry) * below(std::min(n, 4096u));
            static const std::pair<int, int> fields[] = {{0, 4}, {4, 2}, {6, 2}, {8, 1}, {9, 1}, {10, 2}, {12, 4}, {16, 4}};
            const auto [off, width] = fields[below(imports ? 8 : 7)];
            mutate_field(at + off, width);
            break;
        }
        case 7: { // the file cut at the end of a section's bytes or of the loaded bytes
            if (auto s = any_section(); s && below(2)) {
                const std::uint64_t end = std::uint64_t(get(shdr(*s) + 16, 4)) + get(shdr(*s) + 20, 4);
                if (end >= 2 && end < size_) size_ = std::size_t(end) - below(2) * 2;
            } else if (std::uint64_t end = std::uint64_t(load_offset()) + file_bytes(); end < size_) {
                size_ = std::size_t(end);
            }
            break;
        }
        default: { // one section header over another
            const auto a = any_section(), b = any_section();
            if (a && b && a != b) std::memcpy(d_ + shdr(*a) + 4, d_ + shdr(*b) + 4, 36);
            break;
        }
        }
    }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* d_;
    std::size_t size_;
    std::minstd_rand& rng_;
};

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    Image image(data, size, rng);
    // A quarter of the time, and always for what is not an ELF file, libFuzzer's own bytes.
    if (!image.elf() || image.below(4) == 0) return LLVMFuzzerMutate(data, size, max_size);
    for (std::uint32_t n = 1 + image.below(3); n > 0; --n) image.mutate();
    return image.size();
}

#endif
