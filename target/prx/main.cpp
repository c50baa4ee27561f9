// qm-prx: the steps that make the handheld's kernel module image from the module object.
//
//   qm-prx tables -o TABLES.o MODULE.o     the import and export tables the link needs
//   (ld -EL -q -T target/prx/module.ld -o MODULE.elf MODULE.o TABLES.o)
//   qm-prx image -o MODULE.prx MODULE.elf  the image itself, checked before it is kept
#include <cstdio>
#include <cstring>
#include <string>

#include "target/prx/module_tables.h"

namespace {

const char kUsage[] =
    "usage: qm-prx tables -o TABLES.o MODULE.o\n"
    "       qm-prx image -o MODULE.prx MODULE.elf\n"
    "\n"
    "tables: writes the object with the module's import stubs, NID tables and export entry,\n"
    "        one import entry per platform library the module object calls.\n"
    "image:  turns the module linked at address 0 with its relocations (ld -EL -q) into the\n"
    "        handheld's kernel module image, and checks it.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string step = argc >= 2 ? argv[1] : "", out, in;
    bool bad = step != "tables" && step != "image";
    for (int i = 2; i < argc && !bad; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && out.empty())
            out = argv[++i];
        else if (argv[i][0] != '-' && in.empty())
            in = argv[i];
        else
            bad = true;
    }
    if (bad || out.empty() || in.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    bool ok = step == "tables" ? qm::prx::write_module_tables(in, out, error)
                               : qm::prx::write_module_image(in, out, error);
    if (!ok) {
        std::fprintf(stderr, "qm-prx %s: %s\n", step.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
