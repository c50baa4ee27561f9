// A memory stick of the user's, read as the handheld will read it, told one verdict a line: does
// seplugins/game.txt start the plug-in, is the file it names a module image this project made,
// which hotkey its quillomaret.ini gives, and what the menu will list of the folder of images.
//
// The stick is the folder it is mounted at, and it is only read: through the simulator's memory
// stick (names in any case, nothing outside the folder, no link followed) where the handheld
// reads a file, and by listing its folders on the host, whose order for a mounted stick is the
// stick's own. Of a disc image no more is read than its volume descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stick {

struct Verdict {
    // stop: the plug-in will not start, or will find no image; ok: as it should be; note:
    // something the user should know that stops nothing.
    enum class Kind { stop, ok, note };
    Kind kind;
    std::string text;
};

struct StickReport {
    // In the order they were found.
    std::vector<Verdict> verdicts;
    // The path of the plug-in's line of the list, and the hotkey its hotkey file gives.
    std::string module_path;
    std::uint32_t hotkey = 0;
    // The image a preview serves: the one --mounted named, or the first image found.
    std::optional<std::string> served;
    // The names the menu lists for the folder of that image, in the stick's order, at most 64.
    std::vector<std::string> listed;

    bool stops() const;
};

// One name of a folder of images as the menu takes it: the name itself (a host name can be
// longer than a slot), the text the menu's screen shows for it (its slot's bytes, shortened
// with "..." where too wide, from the plug-in's own rule), and what else the menu makes of it.
struct ListedName {
    std::string name;
    std::string shown;
    bool cut = false;  // longer than a slot's 255 bytes
    bool wide = false; // too wide for the screen at the menu's scale
};

// Checks the stick mounted at `folder`. `mounted` names the image the extension serves, as a
// stick path (ms0:/ISO/a.iso), a path inside the folder (ISO/a.iso) or a host path of a file in
// it; without it every folder that holds .iso or .cso files is told. False, with why in
// `error`, when the folder cannot be read at all or the plug-in cannot be booted to measure
// the names.
bool check_stick(const std::string& folder, const std::optional<std::string>& mounted, StickReport& report,
                 std::string& error);

// The menu's rules for names, from the plug-in booted on the simulated handheld: the slot a
// name is cut to and the text its screen shows. False with why in `error`.
bool menu_names(const std::vector<std::string>& names, std::vector<ListedName>& out, std::string& error);

} // namespace stick
