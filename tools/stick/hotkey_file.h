// A hotkey file as the plug-in reads it, and what is wrong with it in words: the hotkey
// command's report, which the check of a memory stick gives for its quillomaret.ini too. The
// file is put on a simulated memory stick beside the module and read there by the module's own
// hotkey_load; its first line is split by the module's own line reader and name lookup, so what
// is reported about it is exactly what the module does with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/hotkey.h"

namespace stick {

// One thing the module does otherwise with the file than its writer may think: where it is in
// the file (":LINE:COLUMN", ":LINE" or "" for the whole file) and what, in words.
struct HotkeyRemark {
    std::string where;
    std::string what;
};

struct HotkeyReport {
    std::uint32_t hotkey = 0;
    // The hotkey's buttons by their names, '|' between them.
    std::string names;
    std::vector<HotkeyRemark> remarks;
};

// What the module makes of a hotkey file holding `content`, or of none (nullopt, with the
// system's reason in `unreadable`). False, with why in `error`, when the module cannot be
// booted to read it.
bool read_hotkey_file(const std::optional<std::string>& content, const std::string& unreadable,
                      HotkeyReport& report, std::string& error);

// The module's operations that split the first line, and its table of buttons: those of the
// module loaded on the handheld, or the plug-in's own in a program linked with it.
struct HotkeyModule {
    using ReadName = std::int32_t (*)(const char* line, std::int32_t i, char* token, std::int32_t size);
    using MaskByName = std::uint32_t (*)(const char* name);
    using Names = decltype(&ButtonNameTable[0]);
    ReadName read_name;
    MaskByName mask_by_name;
    Names names;                // ButtonNameTable
    const std::uint32_t* masks; // ButtonMaskTable, ending at a mask 0
};

// The report of a file holding `content` (nullopt: none, with `unreadable`), from the hotkey
// the module's hotkey_load gave and the first line its config_read_line read from it.
HotkeyReport report_hotkey(const std::optional<std::string>& content, const std::string& unreadable,
                           std::uint32_t hotkey, const char* line, const HotkeyModule& module);

// A hotkey as the report writes it: 0x and the button word's eight hex digits.
std::string hotkey_hex(std::uint32_t hotkey);

} // namespace stick
