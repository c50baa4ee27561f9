// quillomaret-sim hotkey: the hotkey a file gives, and what it says about the file, as the
// module itself reads and splits it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/handheld/command.h"

namespace {

TEST(HotkeyCommand, PrintsTheHotkeyAndSaysWhatIsIgnored) {
    struct Case {
        const char* what;
        std::string content;
        int status;
        std::string out;
        std::vector<std::string> says; // each a line of standard error, in order
    } cases[] = {
        {"two names", "PSP_CTRL_SELECT | psp_ctrl_start\n", 0,
         "0x00000009 PSP_CTRL_SELECT|PSP_CTRL_START\n", {}},
        {"the disc's bit, which the watcher inverts", "PSP_CTRL_START | psp_ctrl_disc", 1,
         "0x01000008 PSP_CTRL_START|PSP_CTRL_DISC\n",
         {"f.ini:1:18: PSP_CTRL_DISC is held only while no disc is in (the watcher inverts its bit): this hotkey "
          "opens the menu once the disc is taken out, and never while it is in"}},
        {"empty pieces are no error", "|PSP_CTRL_UP||\r\n", 0, "0x00000010 PSP_CTRL_UP\n", {}},
        {"unknown names with their columns", "PSP_CTRL_UP|PSP_CTRL_HOME| \tPSP_CTRL_DOWN", 1,
         "0x00000010 PSP_CTRL_UP\n",
         {"f.ini:1:13: unknown button name 'PSP_CTRL_HOME' is ignored; PSP_CTRL_HOME is not a button a "
          "hotkey can hold",
          "f.ini:1:28: unknown button name '\\tPSP_CTRL_DOWN' is ignored; did you mean PSP_CTRL_DOWN?"}},
        {"the second line", "PSP_CTRL_UP\nPSP_CTRL_DOWN\n", 1, "0x00000010 PSP_CTRL_UP\n",
         {"f.ini:2: text after the first line is ignored"}},
        {"a NUL", std::string("PSP_CTRL_UP\0|PSP_CTRL_DOWN", 26), 1, "0x00000010 PSP_CTRL_UP\n",
         {"f.ini:1:12: text after a NUL byte is ignored"}},
        {"past byte 255: a name cut there", std::string(250, ' ') + "PSP_CTRL_UP|PSP_CTRL_DOWN",
         1, "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n",
         {"f.ini:1:251: unknown button name 'PSP_C' is ignored",
          "f.ini:1:256: text past byte 255 is ignored",
          "f.ini: no name is a known button: the default hotkey 0x00800300 (L + R + NOTE) applies"}},
        {"an empty file", "", 1, "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n",
         {"f.ini: the first line is empty: the default hotkey 0x00800300 (L + R + NOTE) applies"}},
        {"no known name", "FOO|BAR\n", 1,
         "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n",
         {"f.ini:1:1: unknown button name 'FOO' is ignored",
          "f.ini:1:5: unknown button name 'BAR' is ignored",
          "f.ini: no name is a known button: the default hotkey 0x00800300 (L + R + NOTE) applies"}},
        {"only separators", " | |\n", 1,
         "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n",
         {"f.ini: the first line names no button: the default hotkey 0x00800300 (L + R + NOTE) "
          "applies"}},
        {"the default named on its own merit", "PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE",
         0, "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n", {}},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.write("f.ini", c.content);
        const CommandResult r = folder.run({"hotkey", "f.ini"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        std::string err;
        for (const std::string& s : c.says) err += s + "\n";
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_EQ(folder.contents(), (std::vector<std::string>{".tmp", "f.ini"})) << c.what;
    }
}

TEST(HotkeyCommand, AFileThatCannotBeReadGivesTheDefault) {
    CommandFolder folder;
    const CommandResult r = folder.run({"hotkey", "missing.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0x00800300 PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\n");
    EXPECT_EQ(r.err, "missing.ini: cannot be read (No such file or directory): the default hotkey "
                     "0x00800300 (L + R + NOTE) applies\n");
}

TEST(HotkeyCommand, BadUsageExitsTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hotkey"}, {"hotkey", "a", "b"}, {"hotkey", "--bogus"}}) {
        CommandFolder folder;
        const CommandResult r = folder.run(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_NE(r.err.find("\ntry 'quillomaret-sim hotkey --help'\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    CommandFolder folder;
    const CommandResult help = folder.run({"hotkey", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: quillomaret-sim hotkey FILE"), std::string::npos);
}

// A name the module does not know gets the name meant where one is near: the scenario
// language's short name of a button, in any case, the table's name without its prefix, names
// joined by another mark than '|', a name one letter off. Names are quoted as the file holds
// them, spaces and all.
TEST(HotkeyCommand, AnUnknownNameGetsTheNameMeant) {
    struct Case {
        std::string line;
        std::vector<std::string> says; // after "f.ini:1:", the default's line left out
    } cases[] = {
        {"SELECT|start", {"1: unknown button name 'SELECT' is ignored; did you mean PSP_CTRL_SELECT?",
                          "8: unknown button name 'start' is ignored; did you mean PSP_CTRL_START?"}},
        {"l|R|Note", {"1: unknown button name 'l' is ignored; did you mean PSP_CTRL_LTRIGGER?",
                      "3: unknown button name 'R' is ignored; did you mean PSP_CTRL_RTRIGGER?",
                      "5: unknown button name 'Note' is ignored; did you mean PSP_CTRL_NOTE?"}},
        {"LTRIGGER|psp_ctrl_r", {"1: unknown button name 'LTRIGGER' is ignored; did you mean PSP_CTRL_LTRIGGER?",
                                 "10: unknown button name 'psp_ctrl_r' is ignored; did you mean "
                                 "PSP_CTRL_RTRIGGER?"}},
        {"  L + R  |x", {"3: unknown button name 'L + R' is ignored; names are separated by '|': did you mean "
                         "PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER?",
                         "11: unknown button name 'x' is ignored"}},
        {"PSP_CTRL_UP,psp_ctrl_dwn", {"1: unknown button name 'PSP_CTRL_UP,psp_ctrl_dwn' is ignored"}},
        {"PSP_CTRL_SELCT|PSP_CTRL_STRAT|PSP-CTRL_UP|PSP_CTRL_VOLUPP",
         {"1: unknown button name 'PSP_CTRL_SELCT' is ignored; did you mean PSP_CTRL_SELECT?",
          "16: unknown button name 'PSP_CTRL_STRAT' is ignored; did you mean PSP_CTRL_START?",
          "31: unknown button name 'PSP-CTRL_UP' is ignored; did you mean PSP_CTRL_UP?",
          "43: unknown button name 'PSP_CTRL_VOLUPP' is ignored; did you mean PSP_CTRL_VOLUP?"}},
        {"HOME|PSP_CTRL_HOMER", {"1: unknown button name 'HOME' is ignored; PSP_CTRL_HOME is not a button a hotkey "
                                 "can hold",
                                 "6: unknown button name 'PSP_CTRL_HOMER' is ignored"}},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.write("f.ini", c.line + "\n");
        const CommandResult r = folder.run({"hotkey", "f.ini"});
        EXPECT_EQ(r.status, 1) << c.line;
        std::string err;
        for (const std::string& s : c.says) err += "f.ini:1:" + s + "\n";
        err += "f.ini: no name is a known button: the default hotkey 0x00800300 (L + R + NOTE) applies\n";
        EXPECT_EQ(r.err, err) << c.line;
    }
    // A known name beside a near miss: the hotkey is what the module makes of the file.
    CommandFolder folder;
    folder.write("f.ini", "PSP_CTRL_UP|PSP_CTRL_DOWNN\n");
    const CommandResult r = folder.run({"hotkey", "f.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0x00000010 PSP_CTRL_UP\n");
    EXPECT_EQ(r.err, "f.ini:1:13: unknown button name 'PSP_CTRL_DOWNN' is ignored; did you mean PSP_CTRL_DOWN?\n");
}

} // namespace
