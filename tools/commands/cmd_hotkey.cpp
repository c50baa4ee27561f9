// quillomaret-sim hotkey: what hotkey a quillomaret.ini gives, read as the plug-in reads it
// (tools/stick/hotkey_file.h), with what is wrong with it on standard error.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "module/hotkey.h"
#include "sim/files/read.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/stick/hotkey_file.h"

int cmd_hotkey(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim hotkey",
        "Reads FILE as the plug-in reads quillomaret.ini (on a simulated memory stick, with the module's "
        "own hotkey_load) and prints the hotkey: 0x and its eight hex digits, then the button names it holds "
        "(in the order L + R + NOTE is written). "
        "On standard error it names, as the file holds them and with their column in the first line, the "
        "names the module does not know, with the name meant where one is near (a short name of the "
        "scenario language, a name one letter off); it says what text is ignored (after the first line, "
        "after a NUL byte, past byte 255), when the default hotkey 0x00800300 (L + R + NOTE) applies, "
        "and why, and that a hotkey holding PSP_CTRL_DISC opens the menu only while no disc is in, as the "
        "watcher inverts that bit.");
    std::string file;
    command.app().add_option("FILE", file, "the hotkey file")->required();
    command.failure("a name is unknown, text is ignored or the default applies (the file cannot be read included), "
                    "or the hotkey holds PSP_CTRL_DISC, which opens the menu only without a disc");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    // The module makes one read of HOTKEY_READ_SIZE bytes; one byte more tells whether text
    // lies past them. Nothing further is read, however long the file.
    std::string content, unreadable;
    {
        bool more = false;
        std::string why;
        if (!sim::read_head(file, HOTKEY_READ_SIZE + 1, content, more, why))
            unreadable = why.substr(std::min(why.size(), (file + ": cannot read: ").size()));
    }

    stick::HotkeyReport report;
    std::string error;
    if (!stick::read_hotkey_file(unreadable.empty() ? std::optional<std::string>(content) : std::nullopt, unreadable,
                                 report, error))
        return command.failed(error);
    for (const stick::HotkeyRemark& r : report.remarks)
        std::fprintf(stderr, "%s%s: %s\n", file.c_str(), r.where.c_str(), r.what.c_str());
    std::printf("%s %s\n", stick::hotkey_hex(report.hotkey).c_str(), report.names.c_str());
    return report.remarks.empty() ? cli::kDone : cli::kFailed;
}
