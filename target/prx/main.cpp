// qm-prx: the steps that make the handheld's kernel module image from the module object.
//
//   qm-prx tables [--imports LIST] [--export LIBRARY] -o TABLES.o MODULE.o
//                                          the import and export tables the link needs
//   (ld -EL -q -T target/prx/module.ld -o MODULE.elf MODULE.o TABLES.o)
//   qm-prx image [--limit BYTES] -o MODULE.prx MODULE.elf
//                                          the image itself, checked before it is kept

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "target/prx/module_tables.h"
#include "tools/cli/cli.h"

namespace {

int tables(int argc, char** argv) {
    cli::Command command("qm-prx tables",
                         "Writes the object with the module's import stubs, NID tables and export entry, one "
                         "import entry per platform library the module object calls.");
    std::string out, in, list = "plugin", exported;
    command.app().add_option("MODULE.o", in, "the module object")->required();
    cli::path(command.app(), "-o", out, "the object to write", "TABLES.o")->required();
    std::vector<std::string> lists;
    for (const qm::prx::OperationList& l : qm::prx::operation_lists()) lists.emplace_back(l.module);
    command.app()
        .add_option("--imports", list,
                     "whose operation list holds what the module may call: the plug-in's (platform/operations.h), "
                     "the game's or the firmware extension's stand-in's (target/*/operations.h); default plugin")
        ->option_text("LIST")
        ->check(CLI::IsMember(lists));
    command.app()
        .add_option("--export", exported,
                     "a library the module offers other modules: an entry of every operation of it that the lists "
                     "name, which the module object defines")
        ->option_text("LIBRARY");
    command.failure("the module object cannot be read, calls what its list lacks, lacks what it exports, or the "
                    "tables cannot be written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    std::string error;
    if (!qm::prx::write_module_tables(in, out, *qm::prx::find_operation_list(list), exported, error))
        return command.failed(error);
    return cli::kDone;
}

int image(int argc, char** argv) {
    cli::Command command("qm-prx image",
                         "Turns the module linked at address 0 with its relocations (ld -EL -q) into the "
                         "handheld's kernel module image, and checks it. With --limit, prints the image's loaded "
                         "bytes by section and fails, keeping no image, when they exceed BYTES.");
    std::string out, in;
    std::optional<std::uint32_t> limit;
    command.app().add_option("MODULE.elf", in, "the linked module")->required();
    cli::number(command.app(), "--limit", limit, 0, 999999999, "the most loaded bytes the image may have", "BYTES");
    cli::path(command.app(), "-o", out, "the image to write", "MODULE.prx")->required();
    command.failure("the linked module cannot be read or makes no image the handheld loads, the image cannot be "
                    "written, or its loaded bytes exceed the limit");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    std::string error;
    qm::prx::WrittenCheck within_limit;
    if (limit)
        within_limit = [&](const std::string& written, std::string& why) {
            std::string report;
            const bool ok = qm::prx::check_loaded_bytes(written, *limit, report, why, out);
            std::fputs(report.c_str(), stdout);
            return ok;
        };
    if (!qm::prx::write_module_image(in, out, error, within_limit)) return command.failed(error);
    return cli::kDone;
}

} // namespace

int main(int argc, char** argv) {
    return cli::dispatch("qm-prx", "The steps that make the handheld's kernel module image from the module object.",
                         {
                             {"tables", tables, "write the import and export tables the module's link needs"},
                             {"image", image, "make the kernel module image of the linked module, and check it"},
                         },
                         argc, argv);
}
