// prx-info: what a kernel module image holds, read and checked the way the handheld's loader
// reads it. A damaged image is refused with the rule it breaks.
#include <elf.h>

#include <cstdio>
#include <map>
#include <string>

#include "target/prx/image_format.h"
#include "target/prx/module_image.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"

namespace {

// Prints an already accepted module image as a text listing, after a command that decides whether
// there is an image to print. cmd_prx_info takes one file name, has the reader turn the file into
// a ModuleImage or fill an ImageFault, and calls print_image only when an image came back. The
// printing therefore checks nothing itself: its closing line about the rules rests on that order
// of calls. The listing goes to standard output, while failures leave through the command object.
void print_image(const std::string& file, const qm::prx::ModuleImage& m) {
    using namespace qm::prx;
    std::printf("%s: %s module image, %u bytes\n", file.c_str(), (m.attribute & kKernelAttribute) ? "kernel" : "user", m.file_size);
    std::printf("module information at 0x%08x\n", m.module_info_address);
    std::printf("  name       %s\n", m.name.c_str());
    std::printf("  attribute  0x%04x%s\n", m.attribute, (m.attribute & kKernelAttribute) ? " (kernel)" : "");
    std::printf("  version    %u.%u\n", m.version_major, m.version_minor);
    std::printf("  gp         0x%08x\n", m.gp);
    std::printf("  exports    0x%08x to 0x%08x\n", m.ent_top, m.ent_end);
    std::printf("  imports    0x%08x to 0x%08x\n", m.stub_top, m.stub_end);
    std::printf("entry        0x%08x\n", m.entry);
    std::printf("segment      file offset 0x%x, %u bytes loaded, %u bytes in memory\n", m.load_offset, m.file_bytes,
                m.memory_bytes);

    std::printf("exports\n");
    for (const ExportEntry& e : m.exports) {
        std::printf("  %s (attribute 0x%04x, version 0x%04x)\n",
                    e.library.empty() ? "system library" : e.library.c_str(), e.attribute, e.version);
        // Both lists have the same element type, so one loop over their addresses prints functions
        // first, then variables. The word in each row comes from comparing the pointer, which
        // works because e is a reference and not a copy.
        for (const auto* group : {&e.functions, &e.variables})
            for (const ExportedEntry& x : *group)
                std::printf("    0x%08X  %-24s %-8s at 0x%08x\n", x.nid, std::string(x.name).c_str(),
                            group == &e.variables ? "variable" : "function", x.address);
    }

    // The total is summed in a pass of its own because the heading that shows it comes before the
    // libraries.
    std::size_t functions = 0;
    for (const ImportEntry& e : m.imports) functions += e.functions.size();
    std::printf("imports: %zu libraries, %zu operations\n", m.imports.size(), functions);
    for (const ImportEntry& e : m.imports) {
        // Version fills the low half and attribute the high half: version 0x0011 with attribute
        // 0x4001 prints 0x40010011. The cast keeps the shift unsigned, so an attribute with bit 15
        // set can reach bit 31.
        std::printf("  %-20s flags 0x%08x, %zu operation%s\n", e.library.c_str(),
                    e.version | std::uint32_t(e.attribute) << 16, e.functions.size(),
                    e.functions.size() == 1 ? "" : "s");
        // Each imported function must carry a non-null operation, since its NID and name are read
        // through that pointer.
        for (const ImportedFunction& f : e.functions)
            std::printf("    0x%08X  %-28s stub 0x%08x\n", f.operation->nid, std::string(f.operation->name).c_str(),
                        f.stub);
    }

    std::printf("sections\n");
    for (const ImageSection& s : m.sections) {
        // The order of the tests matters: a section zeroed at load is normally allocated too, and
        // would be called loaded if SHT_NOBITS were tested later.
        const char* kind = s.type == kRelocationSectionType ? "relocations"
                           : s.type == SHT_NOBITS           ? "zeroed at load"
                           : s.allocated()                  ? (s.executable() ? "code" : "loaded")
                                                            : "not loaded";
        // Without an address, a blank ten characters wide stands in for 0x and eight digits,
        // keeping the sizes aligned.
        if (s.allocated())
            std::printf("  %-26s 0x%08x %7u bytes  %s\n", s.name.c_str(), s.addr, s.size, kind);
        else
            std::printf("  %-26s %10s %7u bytes  %s\n", s.name.c_str(), "", s.size, kind);
    }

    // The map counts from zero per type and iterates by ascending type number, so the summary's
    // order does not depend on the file's.
    std::map<unsigned, std::size_t> by_type;
    for (const ImageRelocation& r : m.relocations) ++by_type[r.type];
    std::printf("relocations: %zu", m.relocations.size());
    // The first count opens the bracket and later ones get a comma, as in "5 (A: 3, B: 2)". With
    // no relocations neither bracket is printed.
    const char* sep = " (";
    for (const auto& [type, count] : by_type) {
        std::printf("%s%s: %zu", sep, relocation_type_name(type), count);
        sep = ", ";
    }
    std::printf("%s\n", m.relocations.empty() ? "" : ")");
    std::printf("every rule of the module image format holds\n");
}

} // namespace

int cmd_prx_info(int argc, char** argv) {
    cli::Command command("quillomaret-sim prx-info",
                         "Prints the module information, the exports, the imports by library with their names "
                         "and NIDs, the sections and the relocations of a kernel module image, and checks every "
                         "rule of the image format.");
    std::string file;
    command.app().add_option("FILE", file, "the module image")->required();
    command.failure("the image cannot be read or breaks a rule, which is named");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    qm::prx::ImageFault fault;
    auto image = qm::prx::read_module_image_file(file, fault);
    // An unread file is told by its detail alone. This test comes first because the next message
    // names a broken rule.
    if (!image && fault.unread()) return command.failed(fault.detail);
    if (!image) return command.failed(file + ": refused, rule '" + fault.rule + "' broken: " + fault.detail);
    print_image(file, *image);
    return cli::kDone;
}
