// qm-prx: the steps that make the handheld's kernel module image from the module object.
//
//   qm-prx tables -o TABLES.o MODULE.o     the import and export tables the link needs
//   (ld -EL -q -T target/prx/module.ld -o MODULE.elf MODULE.o TABLES.o)
//   qm-prx image [--limit BYTES] -o MODULE.prx MODULE.elf
//                                          the image itself, checked before it is kept
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "target/prx/module_tables.h"

namespace {

const char kUsage[] =
    "usage: qm-prx tables -o TABLES.o MODULE.o\n"
    "       qm-prx image [--limit BYTES] -o MODULE.prx MODULE.elf\n"
    "\n"
    "tables: writes the object with the module's import stubs, NID tables and export entry,\n"
    "        one import entry per platform library the module object calls.\n"
    "image:  turns the module linked at address 0 with its relocations (ld -EL -q) into the\n"
    "        handheld's kernel module image, and checks it. With --limit, prints the image's\n"
    "        loaded bytes by section and fails, keeping no image, when they exceed BYTES.\n";

// A byte count: decimal digits only, small enough for any module.
bool parse_bytes(const char* text, std::uint32_t& out) {
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > 9 || std::strspn(text, "0123456789") != n) return false;
    out = static_cast<std::uint32_t>(std::stoul(text));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string step = argc >= 2 ? argv[1] : "", out, in;
    bool bad = step != "tables" && step != "image";
    bool limited = false;
    std::uint32_t limit = 0;
    for (int i = 2; i < argc && !bad; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && out.empty()) {
            out = argv[++i];
        } else if (step == "image" && std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc && !limited) {
            limited = true;
            bad = !parse_bytes(argv[++i], limit);
        } else if (argv[i][0] != '-' && in.empty()) {
            in = argv[i];
        } else {
            bad = true;
        }
    }
    if (bad || out.empty() || in.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    bool ok = step == "tables" ? qm::prx::write_module_tables(in, out, error)
                               : qm::prx::write_module_image(in, out, error);
    if (ok && limited) {
        std::string report;
        ok = qm::prx::check_loaded_bytes(out, limit, report, error);
        std::fputs(report.c_str(), stdout);
        if (!ok) unlink(out.c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "qm-prx %s: %s\n", step.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
