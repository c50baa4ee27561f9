// quillomaret-sim stick on a memory stick laid out as a user's would be: other plug-ins in its
// list, images in several folders, long and wide names, more than 64 files, a text file among
// the images, a compressed image and one too large to read whole. The same stick broken in each
// way the check tells, in one table, each with the reason it gives first; and the menu it
// previews, held to the simulator's own shot of the same stick.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/iso9660.h"
#include "sim/devices/memstick.h"
#include "tests/devices/cso_image.h"
#include "tests/handheld/command.h"
#include "tools/stick/stick_check.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrx = QM_PLUGIN_PRX;

// A name of 255 bytes, the most a slot holds, and one of 60 characters: both wider than the
// screen at the menu's scale.
const std::string kLongest = std::string(251, 'x') + ".iso";
const std::string kWide = "A disc whose name is far too long for the screen of the menu.iso";

// The user's stick in f/stick: ISO/ with 66 files (the 65th and 66th never reachable), a text
// file, a folder, a 255-byte name and a wide one; GAMES/ with an image and its compressed twin's
// sibling; the plug-in, its hotkey file, another plug-in started and an old one left off.
void make_user_stick(CommandFolder& f) {
    std::string scn = "dir ms0:/ISO/saves/\nfile ms0:/ISO/alpha.iso label ALPHA\nfile ms0:/ISO/bravo.iso label BRAVO\n"
                      "file ms0:/ISO/" + kLongest + " label LONGEST\nfile ms0:/GAMES/charlie.iso label CHARLIE\n"
                      "file ms0:/delta.iso label DELTA\nfile ms0:/ISO/readme.txt\n";
    for (int n = 0; n < 61; ++n) scn += "file ms0:/ISO/disc" + std::to_string(n) + ".iso label D" + std::to_string(n) + "\n";
    f.write("make.scn", scn + "end 0s\n");
    const CommandResult made = f.run({"run", "make.scn", "--stick", "stick"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string stick = f.path() + "/stick";
    fs::copy_file(stick + "/ISO/alpha.iso", stick + "/ISO/" + kWide);
    f.write("stick/GAMES/delta.cso", cso_of(CommandFolder::slurp(stick + "/delta.iso")));
    fs::remove(stick + "/delta.iso");
    fs::create_directories(stick + "/seplugins");
    fs::copy_file(kPrx, stick + "/seplugins/quillomaret.prx");
    f.write("stick/seplugins/other.prx", "another maker's plug-in");
    f.write("stick/seplugins/quillomaret.ini", "PSP_CTRL_SELECT | PSP_CTRL_START\r\n");
    f.write("stick/seplugins/game.txt",
            "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/quillomaret.prx 1\r\nms0:/seplugins/old.prx 0\r\n");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

bool has_line(const std::string& out, const std::string& line) {
    for (const std::string& l : lines_of(out))
        if (l == line) return true;
    return false;
}

// The regular files of a folder in the order the host lists them, which the menu lists.
std::vector<std::string> host_order(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink()) names.push_back(e.path().filename().string());
    return names;
}

TEST(StickCommand, AUsersStickIsToldVerdictByVerdict) {
    CommandFolder f;
    make_user_stick(f);
    // An image far larger than anything the check could read whole: only its descriptor is read.
    fs::copy_file(f.path() + "/stick/ISO/bravo.iso", f.path() + "/stick/GAMES/huge.iso");
    fs::resize_file(f.path() + "/stick/GAMES/huge.iso", std::uintmax_t{16} << 30);
    const CommandResult r = f.run({"stick", "stick"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string& out = r.out;
    for (const char* line : {
             "ok    ms0:/seplugins/game.txt:2: starts the plug-in, 'ms0:/seplugins/quillomaret.prx'",
             "note  ms0:/seplugins/game.txt:1: also starts 'ms0:/seplugins/other.prx', another plug-in",
             "note  ms0:/seplugins/game.txt:3: leaves 'ms0:/seplugins/old.prx' off (0 at the line's end)",
             "ok    ms0:/seplugins/quillomaret.ini: the hotkey is 0x00000009 PSP_CTRL_SELECT|PSP_CTRL_START",
         })
        EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
    EXPECT_NE(out.find("ok    ms0:/seplugins/quillomaret.prx: the plug-in's module image, 'QUILLOMARET', version "
                       QM_VERSION ", "),
              std::string::npos)
        << out;
    // Served, as without --mounted a preview serves it: the first image of the first folder.
    const std::vector<std::string> games = host_order(f.path() + "/stick/GAMES");
    EXPECT_EQ(lines_of(out).back(),
              "the plug-in will start from ms0:/seplugins/quillomaret.prx and list the images of the folder of "
              "ms0:/GAMES/" + games.front());

    // Each folder of images, its names in the stick's order.
    const std::vector<std::string> iso = host_order(f.path() + "/stick/ISO");
    ASSERT_EQ(iso.size(), 66u);
    EXPECT_NE(out.find("ok    ms0:/ISO/: the menu lists 64 files of it, in the order the stick lists them"), std::string::npos);
    // Listed as the handheld lists them: a name a PC stored as a short entry alone in upper case.
    EXPECT_NE(out.find(" 'BRAVO.ISO': a disc image, volume 'BRAVO'"), std::string::npos) << out;
    EXPECT_EQ(out.find("'bravo.iso'"), std::string::npos) << out;
    for (std::size_t i = 0; i < iso.size(); ++i) {
        const std::string which = "ms0:/ISO/ " + std::to_string(i + 1) + " '" + sim::listed_name(iso[i]) + "': ";
        std::string verdict;
        if (i >= 64) verdict = "note  " + which + "past the menu's 64 names: it can never be chosen";
        else if (iso[i] == "readme.txt")
            verdict = "note  " + which + "not a disc image, listed all the same: swapping to it gives the game no disc "
                                         "it can read";
        else if (iso[i] == kWide) verdict = "ok    " + which + "a disc image, volume 'ALPHA'";
        else if (iso[i] == kLongest) verdict = "ok    " + which + "a disc image, volume 'LONGEST'";
        else verdict = "ok    " + which + "a disc image, volume '";
        EXPECT_NE(out.find(verdict), std::string::npos) << verdict;
    }
    // Both long names are wider than the screen; the plug-in's own rule shortens them.
    EXPECT_NE(out.find("'" + kWide + "': too wide for the screen at the menu's scale: shown as 'A disc whose name is "
                       "far too long for the sc...'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'" + kLongest + "': too wide for the screen at the menu's scale: shown as '" +
                       std::string(44, 'x') + "...'"),
              std::string::npos);
    EXPECT_EQ(out.find("longer than the menu's 255 bytes"), std::string::npos) << "a 255-byte name fits its slot";
    EXPECT_EQ(out.find("saves"), std::string::npos) << "a folder is no file the menu lists";
    for (const char* image : {"'CHARLIE.ISO': a disc image, volume 'CHARLIE'",
                              "'DELTA.CSO': a compressed (CSO) disc image, volume 'DELTA'",
                              "'HUGE.ISO': a disc image, volume 'BRAVO'"})
        EXPECT_NE(out.find(image), std::string::npos) << image << "\n" << out;
    const std::size_t served = out.find("ms0:/GAMES/ 1 '" + sim::listed_name(games.front()) + "': ");
    ASSERT_NE(served, std::string::npos);
    const std::string line = out.substr(served, out.find('\n', served) - served);
    const std::string mark = " (the served image)";
    EXPECT_TRUE(line.size() > mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0) << line;
    EXPECT_EQ(out.find("stop"), std::string::npos);
}

// The preview boots the stick as it is and pictures the menu the simulator's own run of the
// same stick shows at the same moment, one picture a step through the list; the stick is only
// read.
TEST(StickCommand, ThePreviewIsTheSimulatorsOwnShotOfTheStick) {
    CommandFolder f;
    make_user_stick(f);
    auto stick_files = [&f] {
        std::vector<std::string> names;
        for (const std::string& n : f.contents())
            if (n.rfind("stick", 0) == 0) names.push_back(n);
        return names;
    };
    const std::vector<std::string> before = stick_files();
    const CommandResult r = f.run({"stick", "stick", "--mounted", "ms0:/ISO/alpha.iso", "--preview", "menu.png"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "the menu over ms0:/ISO/alpha.iso: written to menu.png");
    f.write("own.scn",
            "mount ms0:/ISO/alpha.iso\n"
            "at 1s press PSP_CTRL_SELECT PSP_CTRL_START for 300ms\n"
            "at 2s expect menu open\n"
            "at 2s expect shot menu.png\n"
            "end 2s\n");
    const CommandResult own = f.run({"run", "own.scn", "--stick", "stick"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;

    // Two files in GAMES/: a step of RIGHT from the served one selects the other, in any order.
    const CommandResult steps = f.run({"stick", "stick", "--mounted", "GAMES/charlie.iso", "--steps", "steps"});
    ASSERT_EQ(steps.status, 0) << steps.out << steps.err;
    EXPECT_EQ(lines_of(steps.out).back(), "2 steps through the menu: written to steps/0.png to 1.png");
    EXPECT_TRUE(fs::exists(f.path() + "/steps/0.png") && fs::exists(f.path() + "/steps/1.png"));
    EXPECT_FALSE(fs::exists(f.path() + "/steps/2.png"));
    f.write("step.scn",
            "mount ms0:/GAMES/charlie.iso\n"
            "at 1s     press PSP_CTRL_SELECT PSP_CTRL_START for 300ms\n"
            "at 2s     expect shot steps/0.png\n"
            "at 2200ms press RIGHT\n"
            "at 2500ms expect shot steps/1.png\n"
            "end 2500ms\n");
    const CommandResult step = f.run({"run", "step.scn", "--stick", "stick"});
    EXPECT_EQ(step.status, 0) << step.out << step.err;
    EXPECT_EQ(stick_files(), before) << "the stick was written to";

    // A compressed image is served as the disc it holds: the menu over it is the menu over the
    // same disc uncompressed under the same name, the game's label showing under it.
    const CommandResult packed = f.run({"stick", "stick", "--mounted", "GAMES/delta.cso", "--preview", "packed.png"});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    const std::string cso = CommandFolder::slurp(f.path() + "/stick/GAMES/delta.cso");
    std::string error;
    const std::vector<std::uint8_t> iso = sim::iso9660_image("DELTA", 0, error);
    f.write("stick/GAMES/delta.cso", std::string(iso.begin(), iso.end()));
    const CommandResult plain = f.run({"stick", "stick", "--mounted", "GAMES/delta.cso", "--preview", "plain.png"});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    f.write("stick/GAMES/delta.cso", cso);
    EXPECT_TRUE(CommandFolder::slurp(f.path() + "/packed.png") == CommandFolder::slurp(f.path() + "/plain.png"));

    // The pictures never go onto the stick, and a picture's name says it is one.
    const CommandResult onto = f.run({"stick", "stick", "--steps", "stick/ISO/steps"});
    EXPECT_EQ(onto.status, 2);
    EXPECT_EQ(onto.err.substr(0, onto.err.find('\n')),
              "quillomaret-sim stick: --steps stick/ISO/steps lies in the DIR folder stick, which the check only reads");
    EXPECT_EQ(f.run({"stick", "stick", "--preview", "menu.bmp"}).status, 2);
    EXPECT_EQ(stick_files(), before);

    // A stick on which the plug-in does not start gives no picture.
    f.write("stick/seplugins/game.txt", "ms0:/seplugins/quillomaret.prx 0\n");
    const CommandResult off = f.run({"stick", "stick", "--preview", "off.png"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.err, "quillomaret-sim stick: no pictures: the menu would not open\n");
    EXPECT_FALSE(fs::exists(f.path() + "/off.png"));
}

// The menu's own rules for a name, from the plug-in: cut to a slot's 255 bytes, and shortened
// with "..." at a whole character where wider than the 480 pixels of the screen at scale 2 (10
// pixels a character), to fit the 470-pixel bar under its line.
TEST(StickCommand, NamesAreCutAndShortenedByTheMenusOwnRules) {
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += e_acute;
    struct Case {
        std::string name;
        bool cut, wide;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"alpha.iso", false, false, "alpha.iso"},
        {std::string(48, 'a'), false, false, std::string(48, 'a')},       // exactly the screen's width
        {std::string(49, 'a'), false, true, std::string(44, 'a') + "..."}, // one character more
        {std::string(300, 'b'), true, true, std::string(44, 'b') + "..."},
        {accents, false, true, accents.substr(0, 44 * e_acute.size()) + "..."}, // never half a character
    };
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.name);
    std::vector<stick::ListedName> got;
    std::string error;
    ASSERT_TRUE(stick::menu_names(names, got, error)) << error;
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].cut, cases[i].cut) << i;
        EXPECT_EQ(got[i].wide, cases[i].wide) << i;
        EXPECT_EQ(got[i].shown, cases[i].shown) << i;
    }
}

// The stick broken in each way the check tells: the status, and the reason it gives first.
TEST(StickCommand, EachWayAStickIsBrokenIsToldFirst) {
    using Change = std::function<void(CommandFolder&)>;
    const std::string list = "stick/seplugins/game.txt";
    auto lines = [list](const std::string& text) { return [list, text](CommandFolder& f) { f.write(list, text); }; };
    auto patched = [](const std::string& from, const std::string& to) {
        return [from, to](CommandFolder& f) {
            std::string image = CommandFolder::slurp(kPrx);
            ASSERT_NE(image.find(from), std::string::npos) << from;
            for (std::size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + to.size()))
                image.replace(at, from.size(), to);
            f.write("stick/seplugins/quillomaret.prx", image);
        };
    };
    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> more;
        int status;
        // The start of the first line where the plug-in will not start; otherwise a line the
        // output holds.
        std::string says;
        // A line further down that the case must show too, if any.
        std::string also = "";
    };
    const std::vector<Case> cases = {
        {"no list", [](CommandFolder& f) { fs::remove(f.path() + "/stick/seplugins/game.txt"); }, {}, 1,
         "stop  ms0:/seplugins/game.txt: no such file, so the firmware starts no plug-in: make it, holding the line "
         "'ms0:/seplugins/quillomaret.prx 1'"},
        {"a folder for a list", [](CommandFolder& f) {
             fs::remove(f.path() + "/stick/seplugins/game.txt");
             fs::create_directories(f.path() + "/stick/seplugins/game.txt");
         }, {}, 1, "stop  ms0:/seplugins/game.txt: a folder, not the plug-in list"},
        {"a link for a list", [](CommandFolder& f) {
             fs::rename(f.path() + "/stick/seplugins/game.txt", f.path() + "/stick/seplugins/list.txt");
             fs::create_symlink("list.txt", f.path() + "/stick/seplugins/game.txt");
         }, {}, 1, "stop  ms0:/seplugins/game.txt: a symbolic link, which a memory stick cannot hold, so the firmware "
                   "finds no plug-in list: put the file itself there"},
        {"the line turned off", lines("ms0:/seplugins/other.prx 1\nms0:/seplugins/quillomaret.prx 0\n"), {}, 1,
         "stop  ms0:/seplugins/game.txt:2: 'ms0:/seplugins/quillomaret.prx' is turned off (0 at the line's end): "
         "change the 0 to 1"},
        {"no line for it", lines("ms0:/seplugins/other.prx 1\n"), {}, 1,
         "stop  ms0:/seplugins/game.txt: no line starts the plug-in: add the line 'ms0:/seplugins/quillomaret.prx 1' "
         "(make the file if there is none)"},
        {"a wrong path", lines("ms0:/plugins/quillomaret.prx 1\n"), {}, 1,
         "stop  ms0:/seplugins/game.txt:1: 'ms0:/plugins/quillomaret.prx': no such file on the stick; the stick holds "
         "ms0:/seplugins/quillomaret.prx"},
        {"the path in another case", lines("MS0:/SEPLUGINS/QuilloMaret.PRX 1\n"), {}, 0,
         "ok    ms0:/seplugins/game.txt:1: starts the plug-in, 'MS0:/SEPLUGINS/QuilloMaret.PRX'",
         "note  ms0:/seplugins/game.txt:1: names 'MS0:/SEPLUGINS/QuilloMaret.PRX', which the stick stores as "
         "'ms0:/seplugins/quillomaret.prx': found all the same, as the stick takes names in any case"},
        {"a byte-order mark", lines("\xEF\xBB\xBFms0:/seplugins/quillomaret.prx 1\r\n"), {}, 1,
         "stop  ms0:/seplugins/game.txt:1: the list starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which the "
         "firmware may read as part of the first module's path: the line starts nothing (save the list without the "
         "mark)"},
        {"more after the 1", lines("ms0:/seplugins/quillomaret.prx 1 # mine\n"), {}, 1,
         "stop  ms0:/seplugins/game.txt:1: 'mine' ends the line where 1 (start the module) or 0 (leave it) must: the "
         "line starts nothing"},
        {"a missing file", [](CommandFolder& f) { fs::remove(f.path() + "/stick/seplugins/quillomaret.prx"); }, {}, 1,
         "stop  ms0:/seplugins/game.txt:2: 'ms0:/seplugins/quillomaret.prx': no such file on the stick"},
        {"no module image", [](CommandFolder& f) { f.write("stick/seplugins/quillomaret.prx", "not an image"); }, {}, 1,
         "stop  ms0:/seplugins/quillomaret.prx: not a module image the handheld loads: rule '"},
        {"another module", patched("QUILLOMARET", "QUILLOMAREX"), {}, 1,
         "stop  ms0:/seplugins/quillomaret.prx: the module image of another module, 'QUILLOMAREX', not this "
         "project's plug-in (QUILLOMARET)"},
        {"another version", patched(" Quillomaret Ver" QM_VERSION " ", " Quillomaret Ver0.1 "), {}, 0,
         "ok    ms0:/seplugins/game.txt:2: starts the plug-in, 'ms0:/seplugins/quillomaret.prx'",
         "note  ms0:/seplugins/quillomaret.prx: version 0.1, and this program is " QM_VERSION
         ": make dist makes the bundle of this one"},
        {"a hotkey file with mistakes", [](CommandFolder& f) { f.write("stick/seplugins/quillomaret.ini", "L + R\n"); },
         {}, 0, "ok    ms0:/seplugins/game.txt:2: starts the plug-in, 'ms0:/seplugins/quillomaret.prx'",
         "note  ms0:/seplugins/quillomaret.ini:1:1: unknown button name 'L + R' is ignored; names are separated by '|': "
         "did you mean PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER?"},
        {"no images", [](CommandFolder& f) {
             fs::remove_all(f.path() + "/stick/ISO");
             fs::remove_all(f.path() + "/stick/GAMES");
         }, {}, 1, "stop  ms0:/: no .iso or .cso file on the stick: the menu lists the folder of the image the extension "
                   "serves, and there is none (put the images in one folder, for instance ms0:/ISO/)"},
        {"a mounted image by its host path", [](CommandFolder&) {}, {"--mounted", "@/stick/ISO/bravo.iso"}, 0,
         "the plug-in will start from ms0:/seplugins/quillomaret.prx and list the images of the folder of "
         "ms0:/ISO/bravo.iso", "'BRAVO.ISO': a disc image, volume 'BRAVO' (the served image)"},
        {"a mounted image that is not there", [](CommandFolder&) {}, {"--mounted", "ms0:/ISO/zulu.iso"}, 1,
         "stop  --mounted 'ms0:/ISO/zulu.iso': no such file on the stick, so there is no image to serve"},
        {"a mounted image that is none", [](CommandFolder&) {}, {"--mounted", "ISO/readme.txt"}, 1,
         "stop  ms0:/ISO/ ", "'README.TXT': the served image, but too short to hold sector 16, where an ISO 9660 "
         "volume descriptor lies: the game finds no disc"},
    };
    for (const Case& c : cases) {
        CommandFolder f;
        make_user_stick(f);
        c.change(f);
        std::vector<std::string> args = {"stick", "stick"};
        // "@" stands for the test's folder.
        for (const std::string& m : c.more) args.push_back(m[0] == '@' ? f.path() + m.substr(1) : m);
        const CommandResult r = f.run(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        if (c.status == 1)
            EXPECT_EQ(lines_of(r.out).front().substr(0, c.says.size()), c.says) << c.what << "\n" << r.out;
        else
            EXPECT_TRUE(has_line(r.out, c.says)) << c.what << "\n" << r.out;
        if (!c.also.empty()) {
            EXPECT_NE(r.out.find(c.also), std::string::npos) << c.what << "\n" << r.out;
        }
    }
}

} // namespace
