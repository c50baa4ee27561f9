// quillomaret-sim check, and run, on scenarios that check themselves: a line a scenario, the
// count last, the status of the whole; and what run tells of a failed expectation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/handheld/command.h"

namespace {

const std::string kStick = "dir ms0:/ISO/\nfile ms0:/ISO/a.iso label DISC_A\nfile ms0:/ISO/b.iso label DISC_B\n"
                           "mount ms0:/ISO/a.iso\nalarm 77\nat 1s press L R NOTE for 300ms\n";

TEST(CheckCommand, ALineAScenarioAndTheCountLast) {
    CommandFolder work;
    std::filesystem::create_directories(work.path() + "/s/sub");
    work.write("s/pass.scn", kStick + "at 2s expect menu open\nat 2s press CROSS\nend 6s\nexpect menu closed\n"
                                      "expect disc ms0:/ISO/a.iso\n");
    work.write("s/fail.scn", kStick + "at 2s expect menu closed\nat 2s expect game suspended\n"
                                      "at 2s expect alarm 78\nend 3s\nexpect unseen sceKernelResumeThread\n"
                                      "expect seen sceKernelResumeThread\n");
    work.write("s/mistake.scn", "end 1s\nexpect menu ajar\n");
    work.write("s/none.scn", "end 1s\n");
    work.write("s/notes.txt", "not a scenario\n");
    work.write("s/sub/deeper.scn", "end 1s\nexpect menu open\n"); // a folder is not searched below
    work.write("one.scn", kStick + "end 2s\nexpect menu open\n");

    const CommandResult r = work.run({"check", "s", "one.scn", "missing.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FAIL  s/fail.scn:7: at 2s expected menu closed, found menu open (and 2 more on lines 9, 12)\n"
                     "FAIL  s/mistake.scn:2: menu is open or closed, not 'ajar'\n"
                     "ok    s/none.scn (0 expectations)\n"
                     "ok    s/pass.scn (3 expectations)\n"
                     "ok    one.scn (1 expectation)\n"
                     "3 passed, 3 failed\n");
    EXPECT_EQ(r.err, "quillomaret-sim check: missing.scn: cannot read: No such file or directory\n");

    const CommandResult passing = work.run({"check", "s/pass.scn", "one.scn"});
    EXPECT_EQ(passing.status, 0) << passing.err;
    EXPECT_EQ(passing.out, "ok    s/pass.scn (3 expectations)\nok    one.scn (1 expectation)\n2 passed, 0 failed\n");
    EXPECT_EQ(passing.err, "");

    std::filesystem::create_directories(work.path() + "/empty");
    const CommandResult empty = work.run({"check", "empty"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "0 passed, 1 failed\n");
    EXPECT_EQ(empty.err, "quillomaret-sim check: empty: holds no scenario (*.scn)\n");
}

// A run the module's code or the host stops fails its scenario with the reason.
TEST(CheckCommand, ARunThatCannotBeMadeFails) {
    CommandFolder work;
    work.write("dup.scn", "file ms0:/a\nend 1s\n");
    std::filesystem::create_directories(work.path() + "/x");
    const CommandResult r = work.run({"check", "--module", "x", "dup.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("FAIL  dup.scn: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n0 passed, 1 failed\n"), std::string::npos) << r.out;
}

// --mode and --format set the extension's UMD mode and the display's pixel format over the
// scenario's own, in run as in check: a switch in mode 3 sleeps, and the menu finds the format.
TEST(CheckCommand, ModeAndFormatOverTheScenarios) {
    CommandFolder work;
    work.write("m.scn", kStick + "at 1500ms press RIGHT\nat 1800ms press CIRCLE\nend 6s\n"
                                 "expect seen scePowerRequestSuspend\n"
                                 "expect seen sceDisplayGetFrameBuf out={\"top\":\"*\",\"width\":512,\"format\":1}\n");
    for (const char* command : {"check", "run"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(work.run({command, "m.scn"}).status, 1);
        EXPECT_EQ(work.run({command, "m.scn", "--mode", "3"}).status, 1);
        const CommandResult both = work.run({command, "m.scn", "--mode", "3", "--format", "1"});
        EXPECT_EQ(both.status, 0) << both.out << both.err;
    }
}

TEST(RunCommand, TellsEachExpectationAndFailsWithTheOnesThatFailed) {
    CommandFolder work;
    work.write("x.scn", kStick + "at 2s expect menu open\nat 2s expect disc ms0:/ISO/b.iso\nend 3s\n"
                                 "expect alarm 78\n");
    const CommandResult r = work.run({"run", "x.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  2.000000 s  expect menu open: ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  2.000010 s  expect disc ms0:/ISO/b.iso: FAILED, found ms0:/ISO/a.iso\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  3.000000 s  expect alarm 78: FAILED, found 77\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  expectations: 3, 2 failed\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "x.scn:8: at 2s expected disc ms0:/ISO/b.iso, found ms0:/ISO/a.iso\n"
                     "x.scn:10: at the end expected alarm 78, found 77\n");
}

} // namespace
