// The memory stick's plug-in list, seplugins/game.txt: the modules the firmware extension
// starts with a game, one line each, a module's path on the stick, a blank, and 1 to start it
// or 0 to leave it:
//
//     ms0:/seplugins/quillomaret.prx 1
//     ms0:/seplugins/other.prx 0
//
// A line may end in CR LF; blank lines and blanks at the end of a line are passed over. The
// path is everything before the last blank of the line (a FAT name may hold a space), so
// nothing else may follow the 1 or the 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel/handheld.h"

namespace sim {

class MemoryStick;

// Where the list lies on the stick.
inline constexpr const char* kPluginList = "ms0:/seplugins/game.txt";
// The list's path in the stick's host folder, for messages.
inline constexpr const char* kPluginListFile = "seplugins/game.txt";

struct PluginLine {
    int line = 0;
    std::string path;
    bool start = false;
    // What is wrong with the line (then it starts nothing), or empty.
    std::string error;
};

// Why the stick cannot give a file, by the error code its read gave: "no such file on the
// stick", "a directory, not a module's file" (`file`: what the file was to be)...
std::string stick_unreadable(int error, std::string_view file = "a module's file");

// Every line of the list that is not blank, in order.
std::vector<PluginLine> parse_plugin_list(std::string_view text);

// The largest list the extension reads.
inline constexpr std::size_t kMaxPluginListSize = 65536;

// The largest module image the loader reads: the handheld's whole memory.
inline constexpr std::uint64_t kMaxPluginImage = 32u << 20;

// The most modules a list starts: a line with 1 past them is refused. Each module on the
// emulated CPU takes some megabytes of the host's memory (an emulator a thread), and a
// handheld's list names a few.
inline constexpr std::size_t kMaxListedModules = 16;

// What the loader's thread comes to in the list, in its order: each line with 1, its image read
// from the stick and loaded to run on the emulated CPU, and each wrong line, with what is wrong
// with it (a line with 1 whose file is missing or is no image the handheld loads among them).
// Lines with 0 are left out.
std::vector<ListedModule> load_plugin_list(MemoryStick& stick, std::string_view text);

} // namespace sim
