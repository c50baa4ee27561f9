// The module image as the loader reads it: what the good fixture's image holds, that its
// relocations are complete, and the rule each kind of damage breaks.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "target/prx/elf_input.h"
#include "target/prx/image_format.h"
#include "target/prx/module_image.h"
#include "tests/prx/prx_fixture.h"

using namespace qm::prx;
using prx_test::fixture;

namespace {

ModuleImage good_image() {
    ImageFault fault;
    auto m = read_module_image(prx_test::read_file(fixture("good.prx")), fault);
    if (!m) ADD_FAILURE() << fault.message();
    return m ? *m : ModuleImage{};
}

TEST(PrxImage, HoldsTheModuleInformationAndItsEntries) {
    ModuleImage m = good_image();
    EXPECT_EQ(m.name, "QUILLOMARET");
    EXPECT_EQ(m.attribute, 0x1000);
    EXPECT_EQ(m.version_major, 0);
    EXPECT_EQ(m.version_minor, 0);
    EXPECT_EQ(m.module_info_address % 16, 0u);
    ASSERT_EQ(m.exports.size(), 1u);
    const ExportEntry& sys = m.exports[0];
    EXPECT_TRUE(sys.library.empty());
    EXPECT_EQ(sys.attribute, 0x8000);
    ASSERT_EQ(sys.functions.size(), 1u);
    ASSERT_EQ(sys.variables.size(), 1u);
    EXPECT_EQ(sys.functions[0].nid, 0xD632ACDBu);
    EXPECT_EQ(sys.functions[0].address, m.entry);
    EXPECT_EQ(sys.variables[0].nid, 0xF01D73A7u);
    EXPECT_EQ(sys.variables[0].address, m.module_info_address);
    EXPECT_LE(m.file_bytes, m.memory_bytes);
    EXPECT_EQ(m.load_offset % 16, 0u);
}

// The fixture calls seven operations of four libraries; the NIDs are the platform's.
TEST(PrxImage, ImportsEachLibraryOnceInTheOperationListsOrder) {
    struct Want {
        const char* library;
        std::uint32_t flags;
        std::vector<std::pair<const char*, std::uint32_t>> functions;
    };
    const std::vector<Want> want = {
        {"ThreadManForKernel",
         0x00010000,
         {{"sceKernelCreateThread", 0x446D8DE6}, {"sceKernelStartThread", 0xF475845D}, {"sceKernelDelayThread", 0xCEADEB47}}},
        {"sceCtrl_driver", 0x00010000, {{"sceCtrlPeekBufferPositive", 0x3A622550}}},
        {"IoFileMgrForKernel", 0x00010000, {{"sceIoOpen", 0x109F50BC}, {"sceIoClose", 0x810C4BC3}}},
        {"SystemCtrlForKernel", 0x00010000, {{"sctrlSEGetConfig", 0x16C3B7EE}}},
    };
    ModuleImage m = good_image();
    ASSERT_EQ(m.imports.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ImportEntry& e = m.imports[i];
        EXPECT_EQ(e.library, want[i].library);
        EXPECT_EQ(e.version | std::uint32_t(e.attribute) << 16, want[i].flags) << e.library;
        ASSERT_EQ(e.functions.size(), want[i].functions.size()) << e.library;
        for (std::size_t k = 0; k < e.functions.size(); ++k) {
            EXPECT_EQ(e.functions[k].operation->name, want[i].functions[k].first);
            EXPECT_EQ(e.functions[k].operation->nid, want[i].functions[k].second);
            EXPECT_EQ(e.functions[k].stub, e.stub_table + 8 * k);
        }
    }
}

// A user-mode module: attribute 0, so no kernel bit in p_paddr, which still gives the module
// information's file offset; its imports are the user libraries of the game's list. The kernel
// bit set on it is refused as on the kernel module it is cleared from.
TEST(PrxImage, AUserModeImageHasNoKernelBit) {
    std::vector<std::uint8_t> f = prx_test::read_file(fixture("user.prx"));
    ImageFault fault;
    auto m = read_module_image(f, fault);
    ASSERT_TRUE(m) << fault.message();
    EXPECT_EQ(m->attribute, 0);
    EXPECT_EQ(m->name, "UserFixture");
    const std::uint32_t paddr = get32(&f[52 + 12]);
    EXPECT_EQ(paddr, m->load_offset + m->module_info_address);
    ASSERT_EQ(m->imports.size(), 2u);
    EXPECT_EQ(m->imports[0].library, "sceDisplay");
    EXPECT_EQ(m->imports[1].library, "IoFileMgrForUser");
    for (const ImportEntry& e : m->imports) EXPECT_EQ(e.version | std::uint32_t(e.attribute) << 16, 0x40010000u);

    put32(&f[52 + 12], paddr | 0x80000000);
    EXPECT_FALSE(read_module_image(f, fault));
    EXPECT_EQ(fault.rule, "program header");
    EXPECT_NE(fault.detail.find("bit 31 is set but the module's attribute 0x0000 is user"), std::string::npos)
        << fault.message();
}

// The game the handheld build makes: a user-mode image whose every import is an operation of
// the game's own list, by its library and NID.
TEST(PrxImage, TheGameImportsOnlyFromItsOwnList) {
    ImageFault fault;
    auto m = read_module_image_file(std::string(QM_HANDHELD_DIR) + "/game.prx", fault);
    ASSERT_TRUE(m) << fault.message();
    EXPECT_EQ(m->name, "QuillomaretGame");
    EXPECT_EQ(m->attribute & 0x1000, 0);
    const OperationList* game = find_operation_list("game");
    ASSERT_NE(game, nullptr);
    std::size_t imported = 0;
    for (const ImportEntry& e : m->imports)
        for (const ImportedFunction& f : e.functions) {
            const Operation* listed = game->find(f.operation->name);
            ASSERT_NE(listed, nullptr) << f.operation->name;
            EXPECT_EQ(listed->library, e.library) << f.operation->name;
            EXPECT_EQ(listed->nid, f.operation->nid) << f.operation->name;
            ++imported;
        }
    EXPECT_EQ(imported, game->operations.size());
}

// A module that offers a library: its entry beside the system library's, with every operation
// the lists give that library, in the list's order, each at its function in the module, and
// every word of it relocated.
TEST(PrxImage, ALibraryOfferedBesideTheSystemEntry) {
    ImageFault fault;
    auto m = read_module_image_file(fixture("exporter.prx"), fault);
    ASSERT_TRUE(m) << fault.message();
    ASSERT_EQ(m->exports.size(), 2u);
    const ExportEntry& e = m->exports[1];
    EXPECT_EQ(e.library, "SystemCtrlForKernel");
    EXPECT_EQ(e.attribute, 0x0001);
    EXPECT_TRUE(e.variables.empty());
    ElfInput elf;
    std::string error;
    ASSERT_TRUE(elf.open(fixture("exporter.elf"), error)) << error;
    std::vector<std::pair<std::string, std::uint32_t>> want;
    for (const Operation& op : plugin_operations().operations)
        if (op.library == "SystemCtrlForKernel") want.emplace_back(op.name, op.nid);
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(e.functions.size(), want.size());
    const std::uint32_t base = QM_PRX_FIXTURE_BASE;
    const std::vector<std::uint8_t> loaded = relocated_memory(*m, base);
    const std::uint32_t table = get32(&m->memory[e.address + 12]);
    EXPECT_EQ(get32(&loaded[e.address + 12]), base + table);
    EXPECT_EQ(get32(&loaded[e.address]), base + get32(&m->memory[e.address]));
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(e.functions[i].name, want[i].first);
        EXPECT_EQ(e.functions[i].nid, want[i].second) << want[i].first;
        const InputSymbol* sym = elf.symbol(want[i].first);
        ASSERT_NE(sym, nullptr) << want[i].first;
        EXPECT_EQ(e.functions[i].address, sym->sym.st_value) << want[i].first;
        EXPECT_EQ(get32(&loaded[table + 4 * (want.size() + i)]), base + sym->sym.st_value) << want[i].first;
    }
}

// The extension's stand-in the handheld build makes: a kernel module that offers the plug-in's
// SystemCtrlForKernel whole, and imports only what its own list holds.
TEST(PrxImage, TheExtensionStandInOffersTheExtensionsLibrary) {
    ImageFault fault;
    auto m = read_module_image_file(std::string(QM_HANDHELD_DIR) + "/extension.prx", fault);
    ASSERT_TRUE(m) << fault.message();
    EXPECT_EQ(m->name, "QuillomaretExtension");
    EXPECT_EQ(m->attribute, 0x1000);
    ASSERT_EQ(m->exports.size(), 2u);
    EXPECT_EQ(m->exports[1].library, "SystemCtrlForKernel");
    std::size_t offered_count = 0;
    for (const Operation& op : plugin_operations().operations)
        if (op.library == "SystemCtrlForKernel") {
            ASSERT_LT(offered_count, m->exports[1].functions.size());
            EXPECT_EQ(m->exports[1].functions[offered_count++].nid, op.nid) << op.name;
        }
    EXPECT_EQ(offered_count, m->exports[1].functions.size());
    const OperationList* own = find_operation_list("extension");
    ASSERT_NE(own, nullptr);
    for (const ImportEntry& e : m->imports)
        for (const ImportedFunction& f : e.functions) {
            const Operation* listed = own->find(f.operation->name);
            ASSERT_NE(listed, nullptr) << f.operation->name;
            EXPECT_EQ(listed->library, e.library) << f.operation->name;
        }
}

// A library known to several lists carries one stub flags word in all of them, as the loader
// reads one per library.
TEST(PrxImage, OperationListsAgreeOnEachLibrary) {
    for (const OperationList& list : operation_lists())
        for (const Operation& op : list.operations) {
            EXPECT_EQ(*library_stub_flags(op.library), op.stub_flags) << list.module << ": " << op.library;
            EXPECT_EQ(find_operation(op.library, op.nid)->name, op.name) << list.module << ": " << op.name;
        }
}

// Loaded anywhere, the image must hold exactly what the linker makes of the module linked
// there: every word that depends on the load address has its relocation.
TEST(PrxImage, RelocatedAtABaseEqualsTheModuleLinkedThere) {
    const std::uint32_t base = QM_PRX_FIXTURE_BASE;
    ModuleImage m = good_image();
    std::vector<std::uint8_t> loaded = relocated_memory(m, base);
    ElfInput at_base;
    std::string error;
    ASSERT_TRUE(at_base.open(fixture("good-at-base.elf"), error)) << error;
    std::size_t compared = 0;
    for (const ImageSection& s : m.sections) {
        if (!s.allocated() || s.type == SHT_NOBITS) continue;
        const InputSection* linked = at_base.section(s.name);
        ASSERT_NE(linked, nullptr) << s.name;
        ASSERT_EQ(linked->header.sh_addr, base + s.addr) << s.name;
        for (std::uint32_t i = 0; i < s.size; ++i) {
            std::uint32_t addr = s.addr + i;
            if (addr >= m.module_info_address + 32 && addr < m.module_info_address + 52) continue;
            ASSERT_EQ(loaded[addr], linked->bytes[i]) << s.name << " differs at module address 0x" << std::hex << addr;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
    // The five words the image fills in point into the module wherever it is.
    const std::uint32_t info = m.module_info_address;
    EXPECT_EQ(get32(&loaded[info + 36]), base + m.section(".lib.ent")->addr);
    EXPECT_EQ(get32(&loaded[info + 44]), base + m.section(".lib.stub")->addr);
    EXPECT_EQ(get32(&loaded[info + 48]), base + m.section(".lib.stub")->addr + m.section(".lib.stub")->size);
}

// A 16 relocation patches a halfword and reads no more: on the module's very last halfword it
// is served, and reads nothing past the module (the sanitizers watch the read).
TEST(PrxImage, A16RelocationOnTheLastHalfwordPatchesOnlyIt) {
    std::vector<std::uint8_t> f = prx_test::read_file(fixture("good.prx"));
    const ModuleImage good = good_image();
    const std::uint32_t e_shoff = get32(&f[32]);
    const auto shdr = [&](const char* name) { return e_shoff + 40 * good.section(name)->index; };
    // Nothing zeroed after the loaded bytes: the module ends with .data.
    ASSERT_NE(good.section(".data"), nullptr);
    const std::uint32_t last = good.section(".data")->addr + good.section(".data")->size - 2;
    ASSERT_EQ(last + 2, good.file_bytes);
    put32(&f[shdr(".bss") + 8], 0);
    put32(&f[52 + 20], good.file_bytes);
    // .rel.rodata's two entries now patch .data: a 16 on its last halfword, and nothing.
    const std::uint32_t rel = good.section(".rel.rodata")->offset;
    put32(&f[shdr(".rel.rodata") + 28], good.section(".data")->index);
    put32(&f[rel], last);
    put32(&f[rel + 4], kRel16);
    put32(&f[rel + 8], good.section(".data")->addr);
    put32(&f[rel + 12], kRelNone);

    ImageFault fault;
    const auto m = read_module_image(f, fault);
    ASSERT_TRUE(m) << fault.message();
    ASSERT_EQ(m->memory.size(), last + 2);
    const std::uint32_t base = 0x08804321;
    const std::vector<std::uint8_t> loaded = relocated_memory(*m, base);
    ASSERT_EQ(loaded.size(), m->memory.size());
    EXPECT_EQ(get16(&loaded[last]), std::uint16_t(get16(&m->memory[last]) + base));
    EXPECT_TRUE(std::equal(loaded.begin() + good.section(".data")->addr, loaded.begin() + last,
                           m->memory.begin() + good.section(".data")->addr));
}

// Each damage to the good image, and the rule that refuses it.
struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&, const ModuleImage&)> apply;
    const char* rule;
    const char* detail; // a part of the message
};

std::uint32_t file_at(const ModuleImage& m, std::uint32_t addr) { return m.load_offset + addr; }
std::uint32_t shdr_at(const std::vector<std::uint8_t>& f, const ImageSection& s) {
    return get32(&f[32]) + 40 * s.index; // e_shoff
}
const ImageSection& sec(const ModuleImage& m, const char* name) {
    const ImageSection* s = m.section(name);
    if (!s) throw std::runtime_error(std::string("no section ") + name);
    return *s;
}
void rename_section(std::vector<std::uint8_t>& f, const ModuleImage& m, const char* from, const char* to) {
    const ImageSection& names = sec(m, ".shstrtab");
    std::uint32_t name = get32(&f[shdr_at(f, sec(m, from))]);
    std::memcpy(&f[names.offset + name], to, std::strlen(to) + 1);
}
// The file offset of relocation `n` of a relocation section.
std::uint32_t relocation_at(const ModuleImage& m, const char* section, std::uint32_t n) {
    return sec(m, section).offset + 8 * n;
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"shorter than a header", [](auto& f, auto&) { f.resize(40); }, "ELF file", "shorter than an ELF header"},
        {"not ELF", [](auto& f, auto&) { f[1] = 'X'; }, "ELF file", "not an ELF file"},
        {"cut inside the loaded bytes", [](auto& f, auto& m) { f.resize(m.load_offset + m.file_bytes / 2); },
         "ELF file", "truncated"},
        {"cut inside the section headers", [](auto& f, auto&) { f.resize(f.size() - 20); }, "ELF file", "truncated"},
        {"64-bit", [](auto& f, auto&) { f[EI_CLASS] = ELFCLASS64; }, "ELF header", "32-bit"},
        {"big-endian", [](auto& f, auto&) { f[EI_DATA] = ELFDATA2MSB; }, "ELF header", "little-endian"},
        {"an ordinary executable", [](auto& f, auto&) { put16(&f[16], ET_EXEC); }, "ELF header", "e_type 0x0002"},
        {"another machine", [](auto& f, auto&) { put16(&f[18], 3); }, "ELF header", "e_machine 3"},
        {"entry outside the code", [](auto& f, auto& m) { put32(&f[24], m.memory_bytes + 64); }, "ELF header", "e_entry"},
        {"entry beside module_start", [](auto& f, auto& m) { put32(&f[24], m.entry + 4); }, "export table",
         "e_entry is"},
        {"two program headers", [](auto& f, auto&) { put16(&f[44], 2); }, "program header", "2 program headers"},
        {"not PT_LOAD", [](auto& f, auto&) { put32(&f[52], 4); }, "program header", "p_type 4"},
        {"linked elsewhere", [](auto& f, auto&) { put32(&f[52 + 8], 0x08800000); }, "program header", "p_vaddr"},
        {"p_paddr equal to p_vaddr", [](auto& f, auto&) { put32(&f[52 + 12], 0); }, "program header", "equals p_vaddr"},
        {"p_paddr at another offset", [](auto& f, auto&) { put32(&f[52 + 12], get32(&f[52 + 12]) + 16); },
         "program header", "does not give the module information"},
        {"kernel bit clear", [](auto& f, auto&) { put32(&f[52 + 12], get32(&f[52 + 12]) & 0x7FFFFFFF); },
         "program header", "bit 31 is clear"},
        {"more file bytes than memory", [](auto& f, auto& m) { put32(&f[52 + 20], m.file_bytes - 4); },
         "program header", "exceeds p_memsz"},
        {"larger than the handheld", [](auto& f, auto&) { put32(&f[52 + 20], 0x7FFFFFF0); }, "program header",
         "larger than the handheld"},
        {"wrong flags", [](auto& f, auto&) { put32(&f[52 + 24], 7); }, "program header", "p_flags 7"},
        {"section bytes beside their address",
         [](auto& f, auto& m) { auto& s = sec(m, ".rodata"); put32(&f[shdr_at(f, s) + 16], s.offset + 4); },
         "section headers", ".rodata is at file offset"},
        {"section beyond the segment",
         [](auto& f, auto& m) { auto& s = sec(m, ".data"); put32(&f[shdr_at(f, s) + 12], m.memory_bytes); },
         "section headers", "lies outside the loaded segment"},
        {"a compiler section kept", [](auto& f, auto& m) { rename_section(f, m, ".shstrtab", ".comment"); },
         "left-out sections", ".comment"},
        {"small data", [](auto& f, auto& m) { rename_section(f, m, ".rodata", ".sdata"); }, "no small data, no PIC",
         ".sdata"},
        {"no module information",
         [](auto& f, auto& m) { rename_section(f, m, ".rodata.sceModuleInfo", ".rodata.elsewhere"); },
         "module information", "no .rodata.sceModuleInfo"},
        {"name without its NUL",
         [](auto& f, auto& m) { std::memset(&f[file_at(m, m.module_info_address + 4)], 'Q', 28); },
         "module information", "NUL-terminated"},
        {"export bounds beside .lib.ent",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.module_info_address + 40)], m.ent_end + 16); }, "export table",
         "spans"},
        {"import bounds beside .lib.stub",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.module_info_address + 44)], m.stub_top + 20); },
         "import table", "spans"},
        {"unknown export NID",
         [](auto& f, auto& m) { put32(&f[file_at(m, get32(&m.memory[m.ent_top + 12]))], 0xCEE8593C); },
         "export table", "unknown NID 0xcee8593c"},
        {"module_start outside the code",
         [](auto& f, auto& m) { put32(&f[file_at(m, get32(&m.memory[m.ent_top + 12]) + 8)], m.module_info_address); },
         "export table", "outside the module's code"},
        {"module_info exported beside its record",
         [](auto& f, auto& m) {
             put32(&f[file_at(m, get32(&m.memory[m.ent_top + 12]) + 12)], m.module_info_address + 4);
         },
         "export table", "not at its record"},
        {"unknown import NID",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].nid_table)], 0x12345678); }, "import table",
         "ThreadManForKernel: unknown NID 0x12345678"},
        {"a NID of another library",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].nid_table)], 0x109F50BC); }, "import table",
         "unknown NID 0x109f50bc"},
        {"a NID imported twice",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].nid_table + 4)], 0x446D8DE6); }, "import table",
         "imported twice"},
        {"stub table out of bounds",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports.back().address + 16)], m.imports.back().stub_table + 8); },
         "import table", "stub table"},
        {"stub table far outside the module",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].address + 16)], 0xFFFFFFF0); }, "import table",
         "lies outside .sceStub.text"},
        {"NID table out of bounds",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].address + 12)], m.memory_bytes); }, "import table",
         "NID table"},
        {"stub that is not a return",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[1].stub_table)], 0x08000000); }, "import table",
         "is not 'jr $ra; nop'"},
        {"two entries sharing stubs",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[1].address + 16)], m.imports[0].stub_table); },
         "import table", "shared"},
        {"unknown library",
         [](auto& f, auto& m) { f[file_at(m, get32(&m.memory[m.imports[0].address]))] = 'X'; }, "import table",
         "unknown library 'XhreadManForKernel'"},
        {"library name pointer outside",
         [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].address)], m.memory_bytes + 4); }, "import table",
         "library name"},
        {"wrong stub flags", [](auto& f, auto& m) { put32(&f[file_at(m, m.imports[0].address + 4)], 0x00090000); },
         "import table", "flags 0x00090000"},
        {"entry length 4", [](auto& f, auto& m) { f[file_at(m, m.imports[0].address + 8)] = 4; }, "import table",
         "entry length 4"},
        {"imported variables", [](auto& f, auto& m) { f[file_at(m, m.imports[0].address + 9)] = 1; }, "import table",
         "variables"},
        {"a relocation the loader refuses",
         [](auto& f, auto& m) { put32(&f[relocation_at(m, ".rel.text", 0) + 4], 7); }, "relocations", "GPREL16"},
        {"a relocation with a symbol",
         [](auto& f, auto& m) { put32(&f[relocation_at(m, ".rel.text", 0) + 4], 0x0300 | get32(&f[relocation_at(m, ".rel.text", 0) + 4])); },
         "relocations", "names a segment or symbol"},
        {"a relocation outside its section",
         [](auto& f, auto& m) { put32(&f[relocation_at(m, ".rel.text", 0)], sec(m, ".text").size); }, "relocations",
         "is not an aligned word of .text"},
        {"a word relocation running past its section's end",
         [](auto& f, auto& m) {
             auto& s = sec(m, ".rodata.sceResident");
             put32(&f[relocation_at(m, ".rel.rodata.sceResident", 0)], s.addr + (s.size & ~3u));
             put32(&f[relocation_at(m, ".rel.rodata.sceResident", 0) + 4], kRel32);
         },
         "relocations", "is not an aligned word of .rodata.sceResident"},
        {"a HI16 without its LO16",
         [](auto& f, auto& m) {
             auto& s = sec(m, ".rel.text");
             put32(&f[relocation_at(m, ".rel.text", s.size / 8 - 1) + 4], kRelHi16);
         },
         "relocations", "has no LO16 after it"},
        {"module information word not relocated",
         [](auto& f, auto& m) { put32(&f[relocation_at(m, ".rel.rodata.sceModuleInfo", 2) + 4], kRelNone); },
         "relocations", "export table end word is not relocated"},
        {"import pointer not relocated",
         [](auto& f, auto& m) { put32(&f[relocation_at(m, ".rel.lib.stub", 2) + 4], kRelNone); }, "relocations",
         "import stub table pointer"},
        {"relocation entries of 4 bytes",
         [](auto& f, auto& m) { put32(&f[shdr_at(f, sec(m, ".rel.text")) + 36], 4); }, "relocations",
         "not 8-byte entries"},
        {"an ordinary REL section",
         [](auto& f, auto& m) { put32(&f[shdr_at(f, sec(m, ".rel.text")) + 4], SHT_REL); }, "relocations",
         "ordinary ELF relocation section"},
        // A table the loader walks must be loaded data: one that is not, however far its
        // address lies, is refused before any of its entries is read.
        {".lib.ent not loaded, far past the module",
         [](auto& f, auto& m) {
             const std::uint32_t far = 0x7FFF0000;
             auto& s = sec(m, ".lib.ent");
             put32(&f[shdr_at(f, s) + 8], get32(&f[shdr_at(f, s) + 8]) & ~std::uint32_t(SHF_ALLOC));
             put32(&f[shdr_at(f, s) + 12], far);
             put32(&f[shdr_at(f, sec(m, ".rel.lib.ent")) + 4], SHT_PROGBITS); // nothing patches it
             put32(&f[file_at(m, m.module_info_address + 36)], far);
             put32(&f[file_at(m, m.module_info_address + 40)], far + s.size);
         },
         "export table", ".lib.ent is not loaded data"},
        {".rodata.sceNid not loaded, far past the module",
         [](auto& f, auto& m) {
             auto& s = sec(m, ".rodata.sceNid");
             put32(&f[shdr_at(f, s) + 8], 0);
             put32(&f[shdr_at(f, s) + 12], 0x7FFF0000);
             put32(&f[file_at(m, m.imports[0].address + 12)], 0x7FFF0000);
         },
         "import table", ".rodata.sceNid is not loaded data"},
        {".sceStub.text not loaded, right after the module",
         [](auto& f, auto& m) {
             auto& s = sec(m, ".sceStub.text");
             put32(&f[shdr_at(f, s) + 8], 0);
             put32(&f[shdr_at(f, s) + 12], m.memory_bytes);
             put32(&f[file_at(m, m.imports[0].address + 16)], m.memory_bytes);
         },
         "import table", ".sceStub.text is not loaded data"},
        {".rodata.sceNid zeroed at load",
         [](auto& f, auto& m) { put32(&f[shdr_at(f, sec(m, ".rodata.sceNid")) + 4], SHT_NOBITS); }, "import table",
         ".rodata.sceNid is not loaded data"},
        // Ends past 4 GiB told as they are, not wrapped round.
        {"section bytes past 4 GiB",
         [](auto& f, auto& m) { put32(&f[shdr_at(f, sec(m, ".text")) + 16], 0xFFFFFFF0); }, "ELF file",
         "section .text ends at 0x100000100"},
        {"loaded bytes past 4 GiB", [](auto& f, auto&) { put32(&f[52 + 4], 0xFFFFFFF0); }, "ELF file",
         "the loaded bytes end at 0x1000"},
        {"relocations of a missing section",
         [](auto& f, auto& m) { put32(&f[shdr_at(f, sec(m, ".rel.text")) + 28], 200); }, "relocations",
         "does not exist"},
    };
    return table;
}

void expect_each_refused(const std::string& image, const std::vector<Damage>& table) {
    const std::vector<std::uint8_t> good = prx_test::read_file(fixture(image));
    ImageFault read_fault;
    const std::optional<ModuleImage> read = read_module_image(good, read_fault);
    ASSERT_TRUE(read) << read_fault.message();
    const ModuleImage& m = *read;
    for (const Damage& d : table) {
        std::vector<std::uint8_t> f = good;
        d.apply(f, m);
        ImageFault fault;
        auto got = read_module_image(f, fault);
        EXPECT_FALSE(got) << d.what << ": accepted";
        if (got) continue;
        EXPECT_EQ(fault.rule, d.rule) << d.what << ": " << fault.message();
        EXPECT_NE(fault.detail.find(d.detail), std::string::npos) << d.what << ": " << fault.message();
    }
}

TEST(PrxImage, RefusesEachDamageNamingTheRuleItBreaks) { expect_each_refused("good.prx", damages()); }

// The entry of a library the module offers, and its table: [0] is the system library's.
const ExportEntry& offered(const ModuleImage& m) {
    if (m.exports.size() < 2) throw std::runtime_error("no library entry");
    return m.exports[1];
}
std::uint32_t offered_table(const ModuleImage& m) { return get32(&m.memory[offered(m).address + 12]); }

TEST(PrxImage, RefusesEachDamageToALibraryItOffers) {
    const std::vector<Damage> table = {
        {"unknown NID", [](auto& f, auto& m) { put32(&f[file_at(m, offered_table(m))], 0x12345678); }, "export table",
         "SystemCtrlForKernel: unknown NID 0x12345678"},
        {"a NID of another library", [](auto& f, auto& m) { put32(&f[file_at(m, offered_table(m))], 0x109F50BC); },
         "export table", "SystemCtrlForKernel: unknown NID 0x109f50bc"},
        {"a NID exported twice",
         [](auto& f, auto& m) { put32(&f[file_at(m, offered_table(m) + 4)], get32(&m.memory[offered_table(m)])); },
         "export table", "exported twice"},
        {"the system library's attribute",
         [](auto& f, auto& m) { put16(&f[file_at(m, offered(m).address + 6)], 0x8000); }, "export table",
         "SystemCtrlForKernel: attribute 0x8000, not 0x0001"},
        {"variables", [](auto& f, auto& m) { f[file_at(m, offered(m).address + 9)] = 1; }, "export table",
         "exports 1 variables"},
        {"an unknown library",
         [](auto& f, auto& m) { f[file_at(m, get32(&m.memory[offered(m).address]))] = 'X'; }, "export table",
         "exports unknown library 'XystemCtrlForKernel'"},
        {"a function outside the code",
         [](auto& f, auto& m) { put32(&f[file_at(m, offered_table(m) + 4 * 6)], m.module_info_address); },
         "export table", "sctrlSEGetConfig is exported at"},
        {"a second system library entry", [](auto& f, auto& m) { put32(&f[file_at(m, offered(m).address)], 0); },
         "export table", "second system library entry"},
        {"the library's name pointer not relocated",
         [](auto& f, auto& m) {
             const ImageSection& r = sec(m, ".rel.lib.ent");
             for (std::uint32_t at = r.offset; at < r.offset + r.size; at += 8)
                 if (get32(&f[at]) == offered(m).address) put32(&f[at + 4], kRelNone);
         },
         "relocations", "export library name pointer"},
    };
    expect_each_refused("exporter.prx", table);
}

// Every length of a cut-off image is refused, never read past its end.
TEST(PrxImage, RefusesTheImageCutAtAnyLength) {
    const std::vector<std::uint8_t> good = prx_test::read_file(fixture("good.prx"));
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
        ImageFault fault;
        EXPECT_FALSE(read_module_image(cut, fault)) << "accepted at " << n << " bytes";
    }
}

} // namespace

namespace {

// Whatever single byte is damaged, the reader either accepts the image or names a rule; under
// the sanitizers this also proves it never reads outside what it was given.
TEST(PrxImage, AnyDamagedByteIsReadSafely) {
    const std::vector<std::uint8_t> good = prx_test::read_file(fixture("good.prx"));
    std::size_t refused = 0;
    for (std::size_t at = 0; at < good.size(); ++at)
        for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            std::vector<std::uint8_t> f = good;
            f[at] ^= flip;
            ImageFault fault;
            if (!read_module_image(f, fault)) {
                ++refused;
                EXPECT_FALSE(fault.rule.empty()) << "byte " << at;
            }
        }
    EXPECT_GT(refused, 0u);
}

} // namespace
