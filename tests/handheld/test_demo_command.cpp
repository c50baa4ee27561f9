// quillomaret-sim demo, as `make demo` runs it: the pictures of every step and the trace, in
// the directory asked for and nowhere else, in each UMD mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/handheld/command.h"

namespace {

using Names = std::vector<std::string>;

const Names kPictures = {"1-game.png", "2-menu.png", "3-select.png", "4-switched.png",
                         "5-after.png"};

bool is_png(const std::string& file) {
    return CommandFolder::slurp(file).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

TEST(DemoCommand, WritesEveryPictureAndTheTraceIntoItsDirectory) {
    CommandFolder folder;
    const CommandResult r = folder.run({"demo", "--out", "shots"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Names expected = {".tmp", "shots"};
    for (const std::string& p : kPictures) expected.push_back("shots/" + p);
    expected.push_back("shots/trace.jsonl");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.contents(), expected); // the stick's temporary folder is gone too
    for (const std::string& p : kPictures) EXPECT_TRUE(is_png(folder.path() + "/shots/" + p)) << p;
    for (const char* says : {"UMD mode 0 (Normal UMD)", "the extension serves ms0:/ISO/alpha.iso",
                             "ALPHA.ISO, BRAVO.ISO, CHARLIE.ISO, README.TXT",
                             "the extension mounts ms0:/ISO/BRAVO.ISO",
                             "the extension serves ms0:/ISO/BRAVO.ISO and the game shows BRAVO",
                             "shots/2-menu.png"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
}

// The virtual times of the steps the demo told ("  1.600 s  the hotkey opens the menu ...").
std::vector<double> step_times(const std::string& out) {
    std::vector<double> times;
    std::size_t at = 0;
    while ((at = out.find("\n  ", at)) != std::string::npos) {
        at += 3;
        times.push_back(std::stod(out.substr(at, out.find(' ', at) - at)));
    }
    return times;
}

// Each mode's story, told as the run goes, comes in order of virtual time though the calls
// that block (the menu's pause, the sleep of mode 3) are traced only when they return.
TEST(DemoCommand, EveryModeEndsOnTheNewDisc) {
    struct Case {
        const char* mode;
        const char* says;
    } cases[] = {{"1", "OE Driver"},
                 {"2", "the UMD request to UMD:"},
                 {"3", "the wake alarm wakes it up"},
                 {"4", "the UMD request to umd:"}};
    for (const Case& c : cases) {
        CommandFolder folder;
        const CommandResult r = folder.run({"demo", "--mode", c.mode});
        ASSERT_EQ(r.status, 0) << c.mode << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.mode << "\n" << r.out;
        EXPECT_NE(r.out.find("the game shows BRAVO"), std::string::npos) << c.mode << r.out;
        const std::vector<double> times = step_times(r.out);
        EXPECT_GE(times.size(), 12u) << c.mode << "\n" << r.out;
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << c.mode << "\n" << r.out;
        for (const std::string& p : kPictures)
            EXPECT_TRUE(is_png(folder.path() + "/demo-out/" + p)) << c.mode << " " << p;
    }
}

TEST(DemoCommand, BadUsageExitsTwoAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"demo", "--mode", "5"}, "--mode takes 0 to 4, not '5'"},
        {{"demo", "--mode", "-1"}, "--mode takes 0 to 4"},
        {{"demo", "--mode"}, "missing N after --mode"},
        {{"demo", "--out"}, "missing DIR after --out"},
        {{"demo", "--out", ""}, "--out takes a DIR, not ''"},
        {{"demo", "extra"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\ntry 'quillomaret-sim demo --help'\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder.contents(), Names{".tmp"});
    }
    CommandFolder folder;
    const CommandResult help = folder.run({"demo", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--mode N"), std::string::npos);
}

TEST(DemoCommand, AnOutputThatCannotBeMadeFails) {
    CommandFolder folder;
    folder.write("taken", "a file, not a directory");
    const CommandResult r = folder.run({"demo", "--out", "taken"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken"), std::string::npos) << r.err;
}

TEST(DemoCommand, TheShippedScenarioRunsAsItIs) {
    CommandFolder folder;
    const CommandResult r =
        folder.run({"run", std::string(QM_SOURCE_DIR) + "/demo/demo.scn", "--shots", "s"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& p : kPictures) EXPECT_TRUE(is_png(folder.path() + "/s/" + p)) << p;
}

} // namespace
