// quillomaret-sim run, as a user calls it: usage, refused scenarios, a run with its trace and
// shots, and nothing written but what was asked for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/devices/cso_image.h"
#include "tests/handheld/command.h"

namespace {

namespace fs = std::filesystem;

using Result = CommandResult;
std::string slurp(const std::string& path) { return CommandFolder::slurp(path); }

class RunCommand : public ::testing::Test {
protected:
    // Runs `quillomaret-sim run` with its own TMPDIR, so that what it leaves there can be seen.
    Result run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"run"};
        all.insert(all.end(), args.begin(), args.end());
        return folder.run(all);
    }
    std::string scenario(const std::string& name, const std::string& text) {
        folder.write(name, text);
        return name;
    }
    std::vector<std::string> left_in_work() const { return folder.contents(); }

    CommandFolder folder;
    const CommandFolder& work = folder;
};

const char kSwitch[] =
    "file ms0:/ISO/a.iso label DISC_A\n"
    "file ms0:/ISO/b.iso label DISC_B\n"
    "module ms0:/fixture/switch\n"
    "config 28 32 2\n"
    "mount ms0:/ISO/a.iso\n"
    "at 500ms shot before.png\n"
    "at 1500ms shot after.png\n"
    "end 2s\n";

TEST_F(RunCommand, UsageErrorsExitTwoWithAMessage) {
    std::string good = scenario("good.scn", kSwitch);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no SCENARIO"},
        {{good, "--bogus"}, "unknown option '--bogus'"},
        {{good, "--trace"}, "missing FILE after --trace"},
        {{good, "--shots"}, "missing DIR after --shots"},
        {{good, "--raw"}, "--shots DIR"},
        {{good, good}, "one SCENARIO only"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\ntry 'quillomaret-sim run --help'\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--shots DIR"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

// A bad scenario is a failure of the work, not of the command line.
TEST_F(RunCommand, ABadScenarioIsRefusedWithItsLineBeforeAnythingRuns) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"end 1s\nbogus 1\n", "bad.scn:2: "},                                      // the parser
        {"file ms0:/x.iso label X size 40000\nend 1s\n", "bad.scn:1: size 40000 is smaller than an image (43008 bytes)"},
    };
    for (const Case& c : cases) {
        std::string f = scenario("bad.scn", c.text);
        Result r = run({f, "--trace", "t.jsonl", "--shots", "shots"});
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Result missing = run({"none.scn"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quillomaret-sim run: none.scn: cannot read: No such file or directory\n");
}

TEST_F(RunCommand, RunsTheScenarioTwiceTheSameAndWritesOnlyWhatItIsAsked) {
    std::string f = scenario("switch.scn", kSwitch);
    Result r = run({f, "--module", DEVICE_MODULE, "--trace", "t1.jsonl", "--shots", "shots", "--raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("ran to 2.000000 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mounted: ms0:/ISO/b.iso"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("showing \"DISC_B\""), std::string::npos) << r.out;
    ASSERT_EQ(run({f, "--module", DEVICE_MODULE, "--trace", "t2.jsonl"}).status, 0);

    std::string t1 = slurp(work.path() + "/t1.jsonl");
    EXPECT_EQ(t1, slurp(work.path() + "/t2.jsonl")) << "the same trace twice";
    EXPECT_NE(t1.find(R"({"t":2000000,"event":"end","mounted":"ms0:/ISO/b.iso","path":"ms0:/ISO/b.iso","alarm":0,"suspended":[]})"),
              std::string::npos);
    std::string png = slurp(work.path() + "/shots/before.png");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(slurp(work.path() + "/shots/after.png.raw").size(), 512u * 272 * 4);
    EXPECT_NE(slurp(work.path() + "/shots/before.png.raw"), slurp(work.path() + "/shots/after.png.raw"));
    EXPECT_EQ(left_in_work(), (std::vector<std::string>{".tmp", "shots", "shots/after.png", "shots/after.png.raw",
                                                         "shots/before.png", "shots/before.png.raw", "switch.scn",
                                                         "t1.jsonl", "t2.jsonl"}))
        << "the memory stick's temporary folder is gone";
}

TEST_F(RunCommand, FailuresOfTheRunExitOne) {
    std::string f = scenario("switch.scn", kSwitch);
    Result refused = run({f, "--module", work.path() + "/no-such-module.so"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no-such-module.so"), std::string::npos) << refused.err;
    Result trace = run({f, "--module", DEVICE_MODULE, "--trace", "no/such/dir/t.jsonl"});
    EXPECT_EQ(trace.status, 1);
    EXPECT_NE(trace.err.find("no/such/dir/t.jsonl"), std::string::npos);
    std::ofstream(work.path() + "/shots-file") << "x";
    EXPECT_EQ(run({f, "--module", DEVICE_MODULE, "--shots", "shots-file"}).status, 1);
    // A shot that cannot be written is told, and the run still goes to its end.
    fs::create_directories(work.path() + "/shots/before.png");
    Result shot = run({f, "--module", DEVICE_MODULE, "--shots", "shots"});
    EXPECT_EQ(shot.status, 1);
    EXPECT_NE(shot.err.find("before.png"), std::string::npos) << shot.err;
    EXPECT_NE(shot.out.find("ran to 2.000000 s"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(work.path() + "/shots/after.png"));
}

// A sleep to an alarm far ahead moves virtual time there at once; the run tells what came
// before and after it, and goes on from the wake, not through every tenth of a second slept.
TEST_F(RunCommand, AStretchSleptThroughIsJumpedOver) {
    std::string f = scenario("far.scn", "module ms0:/fixture/sleep\nclock 0\nalarm 4000000000\nend 4294967295s\n");
    Result r = run({f, "--module", DEVICE_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  0.500100 s  the handheld sleeps\n  4000000000.000000 s  the handheld wakes\n"
                         "  4000000000.500070 s  the handheld sleeps\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ran to 4294967295.000000 s"), std::string::npos) << r.out;
}

// A run stopped by a signal, or by an abort, leaves no temporary memory stick behind.
TEST_F(RunCommand, ASignalLeavesNoTemporaryStick) {
    std::string f = scenario("long.scn", std::string(kSwitch).substr(0, std::string(kSwitch).find("end ")) + "end 3600s\n");
    const std::string tmp = work.path() + "/.tmp";
    fs::create_directories(tmp);
    for (int signal : {SIGTERM, SIGINT, SIGABRT}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::chdir(work.path().c_str());
            ::freopen("/dev/null", "w", stdout);
            ::execl(QM_SIM, QM_SIM, "run", f.c_str(), "--module", DEVICE_MODULE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once its stick is made (the run goes on for minutes), it is stopped; a run that ends
        // before fails the test.
        auto made = [&] {
            for (const auto& e : fs::directory_iterator(tmp))
                if (fs::exists(e.path() / "ISO" / "b.iso")) return true;
            return false;
        };
        int status = 0;
        while (!made()) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the run ended before its stick was made: " << status;
            ::usleep(1000);
        }
        ::kill(child, signal);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(fs::is_empty(tmp)) << strsignal(signal) << ": " << fs::directory_iterator(tmp)->path();
    }
}

TEST_F(RunCommand, TheStickCanBeKeptAndRunAgainAsItIs) {
    std::string f = scenario("switch.scn", kSwitch);
    ASSERT_EQ(run({f, "--module", DEVICE_MODULE, "--stick", "stick", "--trace", "first.jsonl"}).status, 0);
    EXPECT_TRUE(fs::is_regular_file(work.path() + "/stick/ISO/b.iso"));
    EXPECT_EQ(fs::file_size(work.path() + "/stick/ISO/b.iso"), 43008u);
    // A stick that holds something is used as it is, never written: the same run again finds
    // what the scenario sets up there and runs the same; a line the stick does not hold as the
    // line makes it is refused at its line before anything boots.
    const fs::file_time_type made = fs::last_write_time(work.path() + "/stick/ISO/b.iso");
    Result again = run({f, "--module", DEVICE_MODULE, "--stick", "stick", "--trace", "again.jsonl"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fs::last_write_time(work.path() + "/stick/ISO/b.iso"), made);
    EXPECT_EQ(slurp(work.path() + "/again.jsonl"), slurp(work.path() + "/first.jsonl"));
    const struct {
        std::string line;
        std::string says;
    } conflicts[] = {
        {"file ms0:/ISO/b.iso label DISC_X", "ms0:/ISO/b.iso: the stick's file differs from the one this line makes "
                                             "(at byte 32813)"},
        {"file ms0:/iso/B.ISO", "ms0:/iso/B.ISO: the stick's file holds 43008 bytes, not the 0 this line makes"},
        {"dir ms0:/ISO/a.iso", "ms0:/ISO/a.iso: the stick holds a file there, not a directory"},
        {"link ms0:/ISO", "ms0:/ISO: the stick holds a directory there, not a link"},
        {"file ms0:/ISO/c.iso label DISC_C", "ms0:/ISO/c.iso: the stick holds nothing there (a stick that holds "
                                             "something is used as it is: nothing is made on it)"},
        {"ini PSP_CTRL_START", "ms0:/fixture/quillomaret.ini: the stick holds nothing there (a stick that holds "
                               "something is used as it is: nothing is made on it)"},
    };
    for (const auto& c : conflicts) {
        std::string other = scenario("other.scn", "module ms0:/fixture/switch\n" + c.line + "\nend 1s\n");
        Result refused = run({other, "--module", DEVICE_MODULE, "--stick", "stick"});
        EXPECT_EQ(refused.status, 1) << c.line;
        EXPECT_EQ(refused.err, "other.scn:2: " + c.says + "\n");
        EXPECT_EQ(refused.out, "");
    }
    // One that makes nothing runs on the stick as it is.
    std::string as_is = scenario("as-is.scn", "module ms0:/fixture/switch\nmount ms0:/ISO/b.iso\nend 1s\n");
    Result kept = run({as_is, "--module", DEVICE_MODULE, "--stick", "stick", "--trace", "t.jsonl"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.out.find("showing \"DISC_B\""), std::string::npos) << kept.out;
    EXPECT_EQ(fs::file_size(work.path() + "/stick/ISO/b.iso"), 43008u);
    // Its plug-in list boots in place of the default module, here nothing at all.
    fs::create_directories(work.path() + "/stick/seplugins");
    std::ofstream(work.path() + "/stick/seplugins/game.txt") << "ms0:/seplugins/quillomaret.prx 0\n";
    std::string bare = scenario("bare.scn", "end 1s\n");
    Result none = run({bare, "--stick", "stick"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("  no module started: the stick's plug-in list starts none\n"), std::string::npos)
        << none.out;
    // A folder that cannot be made.
    std::ofstream(work.path() + "/a-file") << "x";
    Result file = run({bare, "--stick", "a-file"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "quillomaret-sim run: a-file: cannot make the stick's folder\n");
}

// A compressed image on the stick is served as the disc it holds: mounted, the game shows what
// it shows of the disc's own image, frame for frame; a damaged one is an unreadable disc, and
// the run tells why.
TEST_F(RunCommand, ACompressedImageMountedShowsItsDiscAndADamagedOneIsTold) {
    std::string make = scenario("make.scn", "file ms0:/ISO/a.iso label DISC_A size 0x20000\nend 0s\n");
    ASSERT_EQ(run({make, "--stick", "stick"}).status, 0);
    const std::string disc = slurp(work.path() + "/stick/ISO/a.iso");
    folder.write("stick/ISO/a.cso", cso_of(disc, {4096, 2, 1, [](std::size_t b) { return b == 0; }}));
    // Cut within the block that holds sector 16, whose index word is the 17th.
    std::string cut = cso_of(disc);
    cut.resize(static_cast<std::uint8_t>(cut[24 + 64]) + (static_cast<std::uint8_t>(cut[24 + 65]) << 8) + 3);
    folder.write("stick/ISO/cut.cso", cut);
    struct Case {
        const char* image;
        const char* shows;
        const char* told; // the step that tells why, if any
    } cases[] = {
        {"a.iso", "DISC_A", nullptr},
        {"a.cso", "DISC_A", nullptr},
        {"cut.cso", "UNREADABLE DISC",
         "  0.016683 s  the game cannot read the disc served, ms0:/ISO/cut.cso: a CSO image cut short in the blocks of "
         "sector 16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string name = std::string(c.image) + ".scn";
        scenario(name, "module ms0:/fixture/switch\nmount ms0:/ISO/" + std::string(c.image) + "\nat 500ms shot " +
                           c.image + ".png\nend 1s\n");
        Result r = run({name, "--module", DEVICE_MODULE, "--stick", "stick", "--shots", "shots"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("showing \"" + std::string(c.shows) + "\""), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("cannot read the disc") != std::string::npos, c.told != nullptr) << r.out;
        if (c.told) {
            EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(slurp(work.path() + "/shots/a.cso.png") == slurp(work.path() + "/shots/a.iso.png"));
    EXPECT_FALSE(slurp(work.path() + "/shots/cut.cso.png") == slurp(work.path() + "/shots/a.iso.png"));
}

} // namespace
