#include "target/prx/module_tables.h"

#include <cstring>
#include <set>
#include <vector>

#include "target/prx/elf_input.h"
#include "target/prx/elf_output.h"
#include "target/prx/image_format.h"
#include "target/prx/operation_table.h"

namespace qm::prx {

namespace {

struct Library {
    std::string_view name;
    std::uint32_t stub_flags;
    std::vector<const Operation*> functions;
};

void append32(std::vector<std::uint8_t>& v, std::uint32_t w) {
    std::size_t at = v.size();
    v.resize(at + 4);
    put32(&v[at], w);
}

void append_symbol(std::vector<std::uint8_t>& table, std::uint32_t name, std::uint32_t value, std::uint32_t size,
                   unsigned char info, std::uint16_t shndx) {
    append32(table, name);
    append32(table, value);
    append32(table, size);
    table.push_back(info);
    table.push_back(STV_DEFAULT);
    table.push_back(std::uint8_t(shndx));
    table.push_back(std::uint8_t(shndx >> 8));
}

// The word at `offset` holds `symbol`'s address plus the addend the word already holds.
void append_relocation(std::vector<std::uint8_t>& rel, std::uint32_t offset, std::uint32_t symbol) {
    append32(rel, offset);
    append32(rel, ELF32_R_INFO(symbol, R_MIPS_32));
}

OutputSection section(const char* name, std::uint32_t type, std::uint32_t flags, std::vector<std::uint8_t> bytes) {
    OutputSection s{name, {}, std::move(bytes)};
    s.header.sh_type = type;
    s.header.sh_flags = flags;
    s.header.sh_addralign = 4;
    return s;
}

} // namespace

bool write_module_tables(const std::string& object, const std::string& out, const OperationList& imports,
                         std::string_view exported, std::string& error) {
    ElfInput in;
    if (!in.open(object, error)) return false;
    if (in.header().e_type != ET_REL) {
        error = object + ": not a relocatable object";
        return false;
    }
    std::set<std::string_view> called;
    std::string unknown;
    for (const InputSymbol& s : in.symbols()) {
        if (s.sym.st_shndx != SHN_UNDEF || s.name.empty() || ELF32_ST_BIND(s.sym.st_info) == STB_LOCAL) continue;
        if (const Operation* op = imports.find(s.name)) {
            called.insert(op->name);
        } else {
            unknown += (unknown.empty() ? "" : ", ") + s.name;
        }
    }
    if (!unknown.empty()) {
        error = object + ": calls what no platform library exports: " + unknown;
        if (imports.module != plugin_operations().module)
            error += " (the " + std::string(imports.module) + "'s operation list holds what it may call)";
        return false;
    }
    for (const ModuleExport& x : module_exports())
        if (!in.symbol(std::string(x.name))) {
            error = object + ": defines no " + std::string(x.name);
            return false;
        }

    // The library the module offers other modules: every operation of it that a list names,
    // each defined by the object under the operation's name.
    std::vector<const Operation*> offered;
    if (!exported.empty()) {
        for (const OperationList& list : operation_lists())
            for (const Operation& op : list.operations) {
                if (op.library != exported) continue;
                bool seen = false;
                for (const Operation* o : offered) seen = seen || o->name == op.name;
                if (!seen) offered.push_back(&op);
            }
        if (offered.empty()) {
            error = "no operation list names a library " + std::string(exported) + " to export";
            return false;
        }
        for (const Operation* op : offered)
            if (!in.symbol(std::string(op->name))) {
                error = object + ": defines no " + std::string(op->name) + " of the library " + std::string(exported) +
                        " it exports";
                return false;
            }
    }

    // Libraries in the order the operation list first names them, operations in its order.
    std::vector<Library> libraries;
    for (const Operation& op : imports.operations) {
        if (!called.count(op.name)) continue;
        if (libraries.empty() || libraries.back().name != op.library) {
            for (const Library& l : libraries)
                if (l.name == op.library) {
                    error = "the operation list names " + std::string(op.library) +
                            " in two places; its operations must be listed together";
                    return false;
                }
            libraries.push_back({op.library, op.stub_flags, {}});
        }
        libraries.back().functions.push_back(&op);
    }

    // Section and symbol numbers of the object written below.
    enum : std::uint16_t { kStubs = 1, kNids, kResident, kEnt, kStub, kRelResident, kRelEnt, kRelStub, kSymtab, kStrtab };
    enum : std::uint32_t { kSymStubs = 1, kSymNids, kSymResident, kFirstGlobal };

    std::vector<std::uint8_t> stubs, nids, resident, ent(kExportEntrySize * (offered.empty() ? 1 : 2), 0), stub_entries;
    std::vector<std::uint8_t> rel_resident, rel_ent, rel_stub, strtab(1, 0), symtab(16, 0);
    auto add_name = [&](std::string_view n) {
        std::uint32_t at = std::uint32_t(strtab.size());
        strtab.insert(strtab.end(), n.begin(), n.end());
        strtab.push_back(0);
        return at;
    };
    append_symbol(symtab, 0, 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), kStubs);
    append_symbol(symtab, 0, 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), kNids);
    append_symbol(symtab, 0, 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), kResident);
    std::uint32_t next_symbol = kFirstGlobal;

    // An export entry's fields after its name pointer; its table's address words, each the
    // address of the symbol of that name.
    auto entry_fields = [](std::uint8_t* e, std::uint16_t attribute, std::size_t variables, std::size_t functions) {
        put16(&e[4], 0);
        put16(&e[6], attribute);
        e[8] = kExportEntryWords;
        e[9] = std::uint8_t(variables);
        put16(&e[10], std::uint16_t(functions));
    };
    auto address_word = [&](std::string_view name) {
        append_relocation(rel_resident, std::uint32_t(resident.size()), next_symbol++);
        append32(resident, 0);
        append_symbol(symtab, add_name(name), 0, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), SHN_UNDEF);
    };

    // The system library's entry table: function NIDs, variable NIDs, then their addresses.
    std::vector<const ModuleExport*> functions, variables;
    for (const ModuleExport& x : module_exports()) (x.variable ? variables : functions).push_back(&x);
    for (const auto* x : functions) append32(resident, x->nid);
    for (const auto* x : variables) append32(resident, x->nid);
    for (const auto& group : {functions, variables})
        for (const ModuleExport* x : group) address_word(x->name);
    entry_fields(ent.data(), kSystemLibraryAttribute, variables.size(), functions.size());
    append_relocation(rel_ent, 12, kSymResident); // entry table at the start of .rodata.sceResident

    // The offered library's entry and its table: NIDs, then the functions' addresses; its name
    // with the imported libraries' below.
    std::uint8_t* lib_ent = offered.empty() ? nullptr : &ent[kExportEntrySize];
    if (lib_ent) {
        put32(&lib_ent[12], std::uint32_t(resident.size()));
        for (const Operation* op : offered) append32(resident, op->nid);
        for (const Operation* op : offered) address_word(op->name);
        entry_fields(lib_ent, kLibraryExportAttribute, 0, offered.size());
        append_relocation(rel_ent, kExportEntrySize, kSymResident);
        append_relocation(rel_ent, kExportEntrySize + 12, kSymResident);
    }

    if (lib_ent) {
        put32(&lib_ent[0], std::uint32_t(resident.size()));
        resident.insert(resident.end(), exported.begin(), exported.end());
        resident.push_back(0);
    }
    for (const Library& lib : libraries) {
        std::uint32_t name_at = std::uint32_t(resident.size());
        // Names are read as strings: packed one after the other, each with its NUL. They come
        // after every word of the section, which keeps its alignment of 4.
        resident.insert(resident.end(), lib.name.begin(), lib.name.end());
        resident.push_back(0);
        std::uint32_t entry = std::uint32_t(stub_entries.size());
        std::uint32_t nid_table = std::uint32_t(nids.size()), stub_table = std::uint32_t(stubs.size());
        append32(stub_entries, name_at);
        append32(stub_entries, lib.stub_flags);
        stub_entries.push_back(kImportEntryWords);
        stub_entries.push_back(0);
        stub_entries.push_back(std::uint8_t(lib.functions.size()));
        stub_entries.push_back(std::uint8_t(lib.functions.size() >> 8));
        append32(stub_entries, nid_table);
        append32(stub_entries, stub_table);
        append_relocation(rel_stub, entry, kSymResident);
        append_relocation(rel_stub, entry + 12, kSymNids);
        append_relocation(rel_stub, entry + 16, kSymStubs);
        for (const Operation* op : lib.functions) {
            append_symbol(symtab, add_name(op->name), std::uint32_t(stubs.size()), kStubSize,
                          ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), kStubs);
            ++next_symbol;
            append32(stubs, kStubReturn);
            append32(stubs, kStubNop);
            append32(nids, op->nid);
        }
    }

    std::vector<OutputSection> sections;
    sections.push_back(section(kStubSection, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, stubs));
    sections.push_back(section(kNidSection, SHT_PROGBITS, SHF_ALLOC, nids));
    sections.push_back(section(kResidentSection, SHT_PROGBITS, SHF_ALLOC, resident));
    sections.push_back(section(kExportSection, SHT_PROGBITS, SHF_ALLOC, ent));
    sections.push_back(section(kImportSection, SHT_PROGBITS, SHF_ALLOC, stub_entries));
    const std::pair<const char*, std::uint16_t> rels[] = {
        {".rel.rodata.sceResident", kResident}, {".rel.lib.ent", kEnt}, {".rel.lib.stub", kStub}};
    std::vector<std::uint8_t>* rel_bytes[] = {&rel_resident, &rel_ent, &rel_stub};
    for (int i = 0; i < 3; ++i) {
        OutputSection r = section(rels[i].first, SHT_REL, SHF_INFO_LINK, *rel_bytes[i]);
        r.header.sh_link = kSymtab;
        r.header.sh_info = rels[i].second;
        r.header.sh_entsize = 8;
        sections.push_back(std::move(r));
    }
    OutputSection sym = section(".symtab", SHT_SYMTAB, 0, symtab);
    sym.header.sh_link = kStrtab;
    sym.header.sh_info = kFirstGlobal;
    sym.header.sh_entsize = 16;
    sections.push_back(std::move(sym));
    OutputSection str = section(".strtab", SHT_STRTAB, 0, strtab);
    str.header.sh_addralign = 1;
    sections.push_back(std::move(str));

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, in.header().e_ident, EI_NIDENT);
    eh.e_type = ET_REL;
    eh.e_machine = EM_MIPS;
    eh.e_version = EV_CURRENT;
    eh.e_flags = in.header().e_flags; // the module's ABI, so that the link joins them
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_shentsize = sizeof(Elf32_Shdr);
    return write_elf(out, eh, std::nullopt, std::move(sections), false, error);
}

} // namespace qm::prx
