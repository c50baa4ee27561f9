// The files of the commands, one rule for all of them. A file read from outside is read no
// further than the most its kind may hold. Every output is made before the work starts, takes
// its name only once the work has been done, and is dropped by a run that never started, so
// that a file its name held survives a failed run; a folder of outputs is one run's at a time;
// a name says what the file holds; no output writes over an input or another output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/handheld/command.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// A scenario that runs and writes a trace, and one whose mistake stops it before it runs.
constexpr const char* kScenario = "at 100ms shot game.png\nend 200ms\n";
constexpr const char* kBadScenario = "at 1s bogus\nend 2s\n";
// No command shown here writes this text, so finding it again under a name proves that the file
// there was left alone.
constexpr const char* kOld = "what the name held before";

// A command started in the background in the folder, its standard output and error going to
// files there, so that a test can act while it runs.
class Background {
public:
    // The stream paths are built from folder.path() but opened after the child has changed folder,
    // so they name the same files for parent and child only when that path is absolute.
    Background(const CommandFolder& folder, const std::vector<std::string>& args, const std::string& tag)
        : out_(folder.path() + "/.bg-" + tag + ".out"), err_(folder.path() + "/.bg-" + tag + ".err") {
        // The child leaves this block only through execv or _exit, so it never returns into the
        // test, where it would run the remaining checks a second time and destroy the parent's
        // objects.
        pid_ = ::fork();
        if (pid_ == 0) {
            // An exit status of 126 means that the folder could not be entered, 127 that the
            // program could not be started; end() hands either back like a status of the command
            // itself.
            if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
            // The child makes these files, so the parent may look for them before they exist.
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // execv wants writable, null-terminated strings and a null pointer at the end of the
            // list. The strings are all copied before the first pointer is taken, since a vector
            // that grew afterwards could move them and leave the pointers dangling.
            std::vector<char*> argv;
            std::string program = QM_SIM;
            argv.push_back(program.data());
            std::vector<std::string> copies = args;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // Waits until the command has written `text` on the stream (standard error when `on_err`);
    // false when it ends without having written it.
    bool wait_for(const std::string& text, bool on_err) {
        // Reads the whole stream again at each look, so a text that arrives in two writes is still
        // found.
        auto written = [&] { return CommandFolder::slurp(on_err ? err_ : out_).find(text) != std::string::npos; };
        while (!written()) {
            // WNOHANG makes waitpid return 0 while the child runs and its pid once it has ended. A
            // child can be reaped only once, so the status is kept for end().
            if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
            // One more look after the end: the command may have written the text and ended between
            // the look that missed it and the waitpid.
            if (ended_) return written();
            ::usleep(10000);
        }
        return true;
    }
    // For use before the child has been reaped by end() or wait_for(); after that the system may
    // give the pid to another process.
    void signal(int s) const { ::kill(pid_, s); }
    // Its wait status once it has ended.
    int end() {
        // Blocks until the child ends, unless wait_for() has already reaped it. A second call
        // returns the stored status, which is a raw wait status to be read with WIFEXITED,
        // WIFSIGNALED and the like.
        if (!ended_) ::waitpid(pid_, &status_, 0);
        ended_ = true;
        return status_;
    }
    std::string err() const { return CommandFolder::slurp(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    // True once the child has been reaped; status_ means nothing before that.
    bool ended_ = false;
    int status_ = 0;
};

// Everything in the folder but the tool's TMPDIR and the background commands' streams.
Names files_of(const CommandFolder& folder) {
    Names names;
    // rfind with position 0 matches only at the start of the name, so an entry inside a subfolder,
    // such as s/game.png, is listed whatever its last part begins with.
    for (const std::string& n : folder.contents())
        if (n.rfind(".tmp", 0) != 0 && n.rfind(".bg-", 0) != 0) names.push_back(n);
    return names;
}

TEST(Outputs, AFileTheNameHeldSurvivesARunThatFails) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string kept; // the output that holds kOld before and after
        // The exact exit status expected, or -1 where any status but 0 will do.
        int status;
    } cases[] = {
        {"a module that cannot be loaded", {"run", "s.scn", "--module", "none.so", "--trace", "t.jsonl"}, "t.jsonl", 1},
        {"a scenario with a mistake", {"run", "bad.scn", "--trace", "t.jsonl", "--timeline", "t.json"}, "t.json", 1},
        {"a timeline that cannot be made", {"run", "s.scn", "--trace", "t.jsonl", "--timeline", "no/t.json"}, "t.jsonl", 1},
        {"a demo whose module image is no image", {"demo", "--out", "d", "--prx", "s.scn"}, "d/trace.jsonl", -1},
        {"a trace that is not one", {"timeline", "bad.scn", "--out", "t.png"}, "t.png", 1},
        {"a text that cannot be read", {"render", "--text-file", "none.txt", "--out", "r.raw"}, "r.raw", 1},
        {"a second output that cannot be made", {"font", "--dump", "f.bin", "--sheet", "no/f.png"}, "f.bin", 1},
        {"a campaign of a scenario with a mistake", {"faults", "bad.scn", "--report", "r.jsonl"}, "r.jsonl", 1},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.write("s.scn", kScenario);
        folder.write("bad.scn", kBadScenario);
        // Made for every case, though only the demo needs it, so that d/trace.jsonl can be written
        // beforehand; it is in the listing taken before the run as well.
        fs::create_directories(folder.path() + "/d");
        folder.write(c.kept, kOld);
        // Taken after the old output is in place. In the second case t.json is there and t.jsonl
        // is not, so the comparison at the end also shows that the other output never took its
        // name.
        const Names before = files_of(folder);
        const CommandResult r = folder.run(c.args);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        }
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(CommandFolder::slurp(folder.path() + "/" + c.kept), kOld) << c.what;
        EXPECT_EQ(files_of(folder), before) << c.what << ": nothing written, nothing left half-made";
    }
}

TEST(Outputs, AnOutputThatCannotBeMadeIsRefusedBeforeTheRun) {
    CommandFolder folder;
    folder.write("s.scn", kScenario);
    // The trace is named first and could be made; only the timeline's folder is missing. The
    // listing below shows that the trace goes too when a later output is refused.
    const CommandResult r = folder.run({"run", "s.scn", "--trace", "t.jsonl", "--timeline", "/nonexistent/x.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillomaret-sim run: /nonexistent/x.json: No such file or directory\n");
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(files_of(folder), Names{"s.scn"});
}

TEST(Outputs, ARunThatRanWritesEveryOutputWhole) {
    CommandFolder folder;
    folder.write("s.scn", kScenario);
    folder.write("t.jsonl", kOld);
    const CommandResult r = folder.run({"run", "s.scn", "--trace", "t.jsonl", "--timeline", "t.json", "--shots", "s"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = CommandFolder::slurp(folder.path() + "/t.jsonl");
    // The old text does not begin this way, so the trace has replaced it; the end event looked for
    // next shows that it was written through to its last part.
    EXPECT_EQ(trace.rfind("{\"t\":", 0), 0u);
    EXPECT_NE(trace.find("\"event\":\"end\""), std::string::npos);
    // The names compare byte by byte, and '.' sorts before '/', which is why s.scn stands before
    // s/game.png.
    EXPECT_EQ(files_of(folder), (Names{"s", "s.scn", "s/game.png", "t.json", "t.jsonl"}));
}

TEST(Outputs, ANameSaysWhatTheFileHolds) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"timeline", "t.jsonl", "--out", "x.txt"}, "--out writes a PNG picture: its name must end in .png, not 'x.txt'"},
        {{"font", "--sheet", "x.bmp"}, "--sheet writes a PNG picture: its name must end in .png, not 'x.bmp'"},
        {{"stick", ".", "--preview", "menu.jpg"},
         "--preview writes a PNG picture: its name must end in .png, not 'menu.jpg'"},
        {{"render", "--text", "A", "--out", "x.jpg"},
         "--out writes a PNG picture (a name ending in .png) or raw pixels (.raw), not 'x.jpg'"},
        {{"run", "s.scn", "--trace", "t.png"},
         "--trace writes the trace: a name ending in .png or .raw is for pictures and pixels, not 't.png'"},
        {{"timeline", "t.jsonl", "--json", "t.RAW"},
         "--json writes the Trace Event Format: a name ending in .png or .raw is for pictures and pixels, not 't.RAW'"},
        {{"faults", "s.scn", "--report", "r.png"},
         "--report writes JSON Lines: a name ending in .png or .raw is for pictures and pixels, not 'r.png'"},
        {{"font", "--dump", "f.raw"},
         "--dump writes the font's bytes: a name ending in .png or .raw is for pictures and pixels, not 'f.raw'"},
    };
    // The folder holds only s.scn, so the cases that read t.jsonl name a missing input. They still
    // get the message about the output's name, with status 2 and not the 1 of a failed run: names
    // are judged before inputs are opened.
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.write("s.scn", kScenario);
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Only the first line is compared, so more text may follow it. Without a newline find
        // gives npos, and substr then takes everything.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "quillomaret-sim " + c.args[0] + ": " + c.error);
        EXPECT_EQ(files_of(folder), Names{"s.scn"});
    }
    // The ending in any case; raw pixels where the ending says so.
    CommandFolder folder;
    EXPECT_EQ(folder.run({"render", "--text", "A", "--out", "X.PNG"}).status, 0);
    EXPECT_EQ(folder.run({"render", "--text", "A", "--out", "x.raw"}).status, 0);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the three characters
    // from index 1.
    EXPECT_EQ(CommandFolder::slurp(folder.path() + "/X.PNG").substr(1, 3), "PNG");
    // 512 x 272 pixels of 4 bytes, 557056 in all: the size that --init accepts as well.
    EXPECT_EQ(fs::file_size(folder.path() + "/x.raw"), 512u * 272 * 4);
}

TEST(Outputs, NoOutputWritesOverAnInputOrAnotherOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"run", "s.scn", "--trace", "s.scn"}, "SCENARIO and --trace name the same file"},
        {{"run", "s.scn", "--trace", "./link.scn"}, "SCENARIO and --trace name the same file"},
        {{"run", "s.scn", "--trace", "t", "--timeline", "sub/../t"}, "--trace and --timeline name the same file"},
        {{"timeline", "s.scn", "--json", "s.scn"}, "TRACE and --json name the same file"},
        {{"render", "--text-file", "s.scn", "--out", "x.raw", "--init", "x.raw"}, "--init and --out name the same file"},
        {{"faults", "s.scn", "--report", "s.scn"}, "SCENARIO and --report name the same file"},
    };
    for (const Case& c : cases) {
        CommandFolder folder;
        folder.write("s.scn", kScenario);
        folder.write("x.raw", kOld);
        // Needed for sub/../t to resolve to t. That file does not exist yet, so two outputs must
        // be found equal by where their paths lead and not by comparing existing files.
        fs::create_directory(folder.path() + "/sub");
        // The target is relative to the folder that holds the link, so ./link.scn leads to the
        // scenario under a different name.
        fs::create_symlink("s.scn", folder.path() + "/link.scn");
        const Names before = files_of(folder);
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "quillomaret-sim " + c.args[0] + ": " + c.error);
        EXPECT_EQ(CommandFolder::slurp(folder.path() + "/s.scn"), kScenario);
        EXPECT_EQ(files_of(folder), before);
    }
}

TEST(Outputs, TwoDemosIntoOneFolderTakeTurns) {
    CommandFolder lone;
    // A run with no rival gives the trace to compare with; the comparisons below hold only because
    // the demo writes the same trace each time.
    ASSERT_EQ(lone.run({"demo", "--out", "d"}).status, 0);
    const std::string trace = CommandFolder::slurp(lone.path() + "/d/trace.jsonl");

    // Both at once: each exits 0, and the folder holds one whole run.
    CommandFolder folder;
    {
        // Both are started before either is waited for, so that their runs can overlap.
        Background a(folder, {"demo", "--out", "d"}, "a"), b(folder, {"demo", "--out", "d"}, "b");
        const int sa = a.end(), sb = b.end();
        EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << a.err();
        EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << b.err();
    }
    // Compared with == inside EXPECT_TRUE, so a failure does not print two whole traces.
    EXPECT_TRUE(CommandFolder::slurp(folder.path() + "/d/trace.jsonl") == trace) << "the trace of one run";

    // One that finds the folder held says so and waits for it.
    const int held = ::open((folder.path() + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A flock belongs to the open file, which a forked child shares. O_CLOEXEC drops the child's
    // copy at execv; otherwise closing it here would not release the lock, and the command would
    // wait on a lock it held open itself.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Removed so that its absence shows the command is still waiting, and its return shows that
    // this command wrote it.
    fs::remove(folder.path() + "/d/trace.jsonl");
    Background c(folder, {"demo", "--out", "d"}, "c");
    ASSERT_TRUE(c.wait_for("quillomaret-sim demo: another run is writing into d; waiting for it to end\n", true))
        << c.err();
    EXPECT_FALSE(fs::exists(folder.path() + "/d/trace.jsonl")) << "it writes nothing while it waits";
    ::close(held);
    // The lock has to be released before this wait: the command ends only after it gets the
    // folder, so the other order would never finish.
    const int sc = c.end();
    EXPECT_TRUE(WIFEXITED(sc) && WEXITSTATUS(sc) == 0) << c.err();
    EXPECT_TRUE(CommandFolder::slurp(folder.path() + "/d/trace.jsonl") == trace) << "the trace of one run";
}

TEST(Outputs, ARunEndedBySignalLeavesItsOutputsAsTheyWere) {
    CommandFolder folder;
    folder.write("s.scn", kScenario);
    folder.write("t.jsonl", kOld);
    fs::create_directory(folder.path() + "/s");
    // The run makes its trace, then waits for the shots' folder, which the test holds: it is
    // stopped there, its trace begun.
    const int held = ::open((folder.path() + "/s").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Names before = files_of(folder);
    Background run(folder, {"run", "s.scn", "--trace", "t.jsonl", "--shots", "s"}, "run");
    ASSERT_TRUE(run.wait_for("waiting for it to end", true)) << run.err();
    // The old t.jsonl is already counted, so the one extra entry is the new trace under another
    // name. The command's own streams are left out by files_of.
    EXPECT_EQ(files_of(folder).size(), before.size() + 1) << "the trace is made beside its name";
    run.signal(SIGTERM);
    // Waited for while the test still holds the lock, so the command cannot get the folder and go
    // on before the signal ends it.
    const int status = run.end();
    ::close(held);
    // The process must die of the signal itself; a command that caught it and exited with some
    // status would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(CommandFolder::slurp(folder.path() + "/t.jsonl"), kOld);
    // The extra entry counted above must be gone, even though the process was killed.
    EXPECT_EQ(files_of(folder), before);
}

TEST(Outputs, AShotThatCannotBeWrittenIsToldSo) {
    CommandFolder folder;
    folder.write("s.scn", kScenario);
    fs::create_directories(folder.path() + "/s/game.png"); // a folder where the picture goes
    const CommandResult r = folder.run({"run", "s.scn", "--shots", "s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("shot game.png, not written: s/game.png: Is a directory"), std::string::npos) << r.out;
    // The failed shot must not be reported as written as well.
    EXPECT_EQ(r.out.find("written to"), std::string::npos) << r.out;
}

TEST(Inputs, AFileIsReadNoFurtherThanItsKindMayHold) {
    CommandFolder folder;
    const std::string d = folder.path() + "/";
    // Larger than its cap by one byte; the scenario's is a sparse file of 64 MiB and one byte.
    folder.write("big.txt", std::string(8189, 'a'));
    // Exactly at the cap, 2047 characters of at most 4 bytes each, to show that the limit itself
    // is still accepted.
    folder.write("ok.txt", std::string(8188, 'a'));
    folder.write("init.raw", std::string(512 * 272 * 4 + 1, '\0'));
    folder.write("big.scn", "");
    // Growing the empty file leaves a hole that reads as zeros and takes almost no disk space; 64
    // << 20 is 67108864.
    fs::resize_file(d + "big.scn", (64u << 20) + 1);
    const std::string text_cap = "big.txt: more than 8188 bytes, the most that the 2047 characters the renderer takes can hold";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"run", "big.scn"}, "big.scn: more than 67108864 bytes, the most a scenario may hold"},
        {{"check", "big.scn"}, "big.scn: more than 67108864 bytes, the most a scenario may hold"},
        {{"render", "--text-file", "big.txt", "--out", "r.raw"}, text_cap},
        {{"width", "--text-file", "big.txt"}, text_cap},
        {{"render", "--text", "A", "--init", "init.raw", "--out", "r.raw"},
         "init.raw: more than 557056 bytes, but 512 x 272 pixels of 4 bytes are 557056"},
    };
    for (const Case& c : cases) {
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        // Both streams are searched together, so the test does not fix which of them carries the
        // message.
        EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(d + "r.raw"));
    }
    // The cap counts bytes: these are 8188 one-byte characters, far more than 2047, and the
    // command still succeeds.
    EXPECT_EQ(folder.run({"width", "--text-file", "ok.txt"}).status, 0);
}

TEST(Inputs, EveryFileAScenarioNamesIsFoundWhenItIsRead) {
    CommandFolder folder;
    // The missing picture is wanted only at 150ms, after another check at 100ms. A run that looked
    // for it when its time came would already have begun.
    folder.write("s.scn", "at 100ms expect menu closed\nat 150ms expect shot pictures/none.png\nend 200ms\n");
    folder.write("end.scn", "end 200ms\nexpect shot none.png\n");
    const std::string missing = ": cannot read: No such file or directory";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"run", "s.scn", "--trace", "t.jsonl"}, "s.scn:2: pictures/none.png" + missing},
        {{"run", "end.scn"}, "end.scn:2: none.png" + missing},
        {{"check", "s.scn"}, "s.scn:2: pictures/none.png" + missing},
        {{"faults", "end.scn"}, "end.scn:2: none.png" + missing},
    };
    for (const Case& c : cases) {
        const CommandResult r = folder.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("ran to"), std::string::npos) << "nothing ran";
        // The first case asks for a trace, so this also shows that t.jsonl was not left behind.
        EXPECT_EQ(files_of(folder), (Names{"end.scn", "s.scn"}));
    }
}

TEST(Inputs, AReferencePictureOfAnotherSizeIsRefusedFromItsHeader) {
    // 66 bytes that claim 10^6 x 10^6 pixels: refused before any of it is decoded, and what the
    // display showed is written beside it.
    const unsigned char huge[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x0f, 0x42, 0x40, 0x00, 0x0f, 0x42, 0x40, 0x08, 0x02, 0x00, 0x00, 0x00, 0xd3, 0x0f, 0xaf, 0x2a, 0x00,
        0x00, 0x00, 0x09, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x5e,
        0xff, 0x7d, 0xf9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    CommandFolder folder;
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    folder.write("huge.png", std::string(reinterpret_cast<const char*>(huge), sizeof huge));
    folder.write("s.scn", "at 100ms expect shot huge.png\nend 200ms\n");
    const CommandResult r = folder.run({"run", "s.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.scn:1: at 100ms expected shot huge.png, found huge.png is 1000000 x 1000000, not 480 x "
                         "272; the picture shown is huge.actual.png"),
              std::string::npos)
        << r.err;
    // The picture shown goes to a name of its own, made from the reference's, so the reference is
    // not replaced.
    EXPECT_EQ(CommandFolder::slurp(folder.path() + "/huge.actual.png").substr(1, 3), "PNG");
}

TEST(Inputs, TheHotkeyCheckerReadsWhatTheModuleReads) {
    // A pipe whose writer never ends it: only the module's 256 bytes, and one to tell that more
    // follow, are read.
    CommandFolder folder;
    const std::string fifo = folder.path() + "/endless.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for reading and writing returns at once on Linux, where write-only would wait for a
    // reader. While this descriptor stays open, the command never meets the end of the file.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // 15 characters and 300 spaces make 315 bytes, more than the 257 the command may read, yet few
    // enough for the pipe to take without blocking.
    const std::string text = "PSP_CTRL_SELECT" + std::string(300, ' ');
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // That this returns at all is part of the test: a command reading to the end of the file would
    // wait forever.
    const CommandResult r = folder.run({"hotkey", "endless.ini"});
    ::close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0x00000001 PSP_CTRL_SELECT\n");
    EXPECT_EQ(r.err, "endless.ini:1:256: text past byte 255 is ignored\n");
}

} // namespace
