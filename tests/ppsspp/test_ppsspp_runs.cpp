// quillomaret-sim ppsspp as a user runs it: PPSSPP's web build in headless Chromium with the
// game, the plug-in and (with a module line) the stand-in of make prx.
#include <gtest/gtest.h>

#include "sim/devices/picture.h"
#include "tests/handheld/command.h"

namespace {

std::string read_all(const std::string& file) { return CommandFolder::slurp(file); }

// The game drawn by PPSSPP with the plug-in loaded by PPSSPP itself (module none: no start
// argument, so no hotkey file is read and the stand-in is not there): its pictures move from
// frame to frame, and three runs of the same scenario give the same pictures byte for byte.
TEST(PpssppRun, TheGameMovesAndTheSameRunGivesTheSamePictures) {
    CommandFolder f;
    f.write("game.scn",
            "module none\n"
            "at 4s     shot a.png\n"
            "at 4100ms shot b.png\n"
            "end 4200ms\n");
    std::string first_a;
    for (int run = 0; run < 3; ++run) {
        const std::string out = "out" + std::to_string(run);
        const CommandResult r = f.run({"ppsspp", "game.scn", "--out", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("0 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
        const std::string a = read_all(f.path() + "/" + out + "/a.png");
        const std::string b = read_all(f.path() + "/" + out + "/b.png");
        ASSERT_FALSE(a.empty());
        std::vector<std::uint8_t> rgb;
        int w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(sim::read_png_rgb(f.path() + "/" + out + "/a.png", rgb, w, h, error)) << error;
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 272);
        EXPECT_NE(a, b) << "the game stood still between 4s and 4100ms";
        if (run == 0) first_a = a;
        else EXPECT_EQ(a, first_a) << "run " << run << " drew another picture at 4s";
    }
}

// What PPSSPP cannot play is refused at its line before anything starts; the logs need the
// folder they are kept in.
TEST(PpssppRun, RefusesWhatThePortCannotPlay) {
    CommandFolder f;
    f.write("note.scn", "dir ms0:/ISO/\nat 1s press L R NOTE\nend 2s\n");
    CommandResult r = f.run({"ppsspp", "note.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("note.scn:2: PPSSPP's port has no button NOTE"), std::string::npos) << r.err;
    r = f.run({"ppsspp", "note.scn", "--keep-log"});
    EXPECT_EQ(r.status, 2) << r.err;
    r = f.run({"ppsspp", "missing.scn"});
    EXPECT_EQ(r.status, 1) << r.err;
}

} // namespace
