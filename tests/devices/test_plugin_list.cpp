// The stick's plug-in list: what its lines say, what is wrong with a bad one, and how each line
// that starts a module reaches the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "sim/devices/memstick.h"
#include "sim/devices/plugin_list.h"
#include "tests/devices/stick_folder.h"

namespace {

struct Line {
    int line;
    std::string path;
    bool start;
    std::string error;
    friend bool operator==(const Line&, const Line&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Line& l) {
        return os << l.line << " '" << l.path << "' " << l.start << " " << l.error;
    }
};

std::vector<Line> lines(const std::string& text) {
    std::vector<Line> out;
    for (const sim::PluginLine& l : sim::parse_plugin_list(text)) out.push_back({l.line, l.path, l.start, l.error});
    return out;
}

TEST(PluginList, LinesAsTheExtensionReadsThem) {
    const std::string a = "ms0:/seplugins/a.prx", b = "ms0:/seplugins/b.prx";
    struct Case {
        std::string text;
        std::vector<Line> want;
    } cases[] = {
        {"", {}},
        {a + " 1\n" + b + " 0\n", {{1, a, true, ""}, {2, b, false, ""}}},
        // CR LF, blank lines, blanks at the end of a line and a missing last line feed.
        {a + " 1\r\n\r\n \t \n" + b + "\t0 \t\r", {{1, a, true, ""}, {4, b, false, ""}}},
        // Blanks between the path and its state, and a name with a space in it.
        {"ms0:/seplugins/my plugin.prx  \t 1\n", {{1, "ms0:/seplugins/my plugin.prx", true, ""}}},
        {a + "\n", {{1, "", false, "no 1 or 0 after the module's path 'ms0:/seplugins/a.prx'"}}},
        {"1\n", {{1, "", false, "no module path before the 1"}}},
        {a + " on\n", {{1, a, false, "'on' ends the line where 1 (start the module) or 0 (leave it) must"}}},
        // Only the last word is the state: the rest is a path (which the stick then lacks).
        {a + " 0 1\n", {{1, a + " 0", true, ""}}},
        {a + " 01\n", {{1, a, false, "'01' ends the line where 1 (start the module) or 0 (leave it) must"}}},
        {" " + a + " 1\n", {{1, "", false, "a blank before the module's path: the line starts with the path"}}},
        {std::string("ms0:/a\0b.prx 1\n", 15), {{1, "", false, "a control byte 0x00 in the line"}}},
        {a + "\rx 1\n", {{1, "", false, "a control byte 0x0D in the line"}}},
        // A byte-order mark before the first path: what the firmware makes of it is not known,
        // so that line starts nothing; a mark on a later line is one more byte of its path.
        {"\xef\xbb\xbf" + a + " 1\n\xef\xbb\xbf" + b + " 1\n",
         {{1, a, false,
           "the list starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which the firmware may read as part "
           "of the first module's path: the line starts nothing (save the list without the mark)"},
          {2, "\xef\xbb\xbf" + b, true, ""}}},
        // A wrong line does not hide the lines after it.
        {"bad\n" + b + " 1\n", {{1, "", false, "no 1 or 0 after the module's path 'bad'"}, {2, b, true, ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.want) << c.text;
}

TEST(PluginList, LinesThatStartAModuleAreReadFromTheStick) {
    StickFolder folder;
    std::filesystem::create_directories(folder.path() + "/SEPLUGINS/sub");
    std::ofstream(folder.path() + "/SEPLUGINS/junk.prx") << "not an image";
    std::filesystem::create_symlink("/etc/passwd", folder.path() + "/SEPLUGINS/out.prx");
    sim::MemoryStick stick(folder.path());
    const std::vector<sim::ListedModule> listed = sim::load_plugin_list(stick,
                                                                        "ms0:/seplugins/junk.prx 0\n"
                                                                        "ms0:/seplugins/gone.prx 1\n"
                                                                        "ms0:/seplugins/sub 1\n"
                                                                        "ms0:/seplugins/out.prx 1\n"
                                                                        "host0:/a.prx 1\n"
                                                                        "ms0:/seplugins/JUNK.PRX 1\n"
                                                                        "ms0:/x.prx maybe\n"
                                                                        "ms0:/\x7f\xc3\xa9.prx 1\n");
    struct Want {
        int line;
        std::string refused;
    } want[] = {
        {2, "ms0:/seplugins/gone.prx: no such file on the stick"},
        {3, "ms0:/seplugins/sub: a directory, not a module's file"},
        {4, "ms0:/seplugins/out.prx: '..' or a link on the way"},
        {5, "host0:/a.prx: not a path on ms0:/, the memory stick"},
        // Found without regard to case, as every name on the stick.
        {6, sim::Module::image_support_missing() ? "ms0:/seplugins/JUNK.PRX: this build has no emulated CPU"
                                                 : "ms0:/seplugins/JUNK.PRX: not a module image the handheld loads"},
        {7, "'maybe' ends the line"},
        // A path's bytes are quoted as every message quotes them.
        {8, "ms0:/\\x7f\\xc3\\xa9.prx: no such file on the stick"},
    };
    ASSERT_EQ(listed.size(), std::size(want)) << "a line with 0 reaches the loader";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].line, want[i].line);
        EXPECT_FALSE(listed[i].module);
        EXPECT_EQ(listed[i].refused.rfind(want[i].refused, 0), 0u) << listed[i].refused;
    }
}

} // namespace
