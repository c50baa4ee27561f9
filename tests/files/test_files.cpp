// The host files' rules: a read never goes past its kind's cap, and an output appears whole
// under its name or not at all, what the name held kept until then.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "sim/files/output.h"
#include "sim/files/read.h"
#include "tests/devices/stick_folder.h"
#include "tests/files/child.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The names in a folder: a temporary left behind shows here.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadFile, TakesAFileUpToItsCapAndRefusesMore) {
    StickFolder dir;
    const std::string d = dir.path();
    put(d + "/four", "abcd");
    put(d + "/five", "abcde");
    put(d + "/empty", "");
    const sim::InputCap cap{4, "the most a test file may hold"};
    struct Case {
        std::string file;
        bool ok;
        std::string bytes_or_error;
    } cases[] = {
        {d + "/four", true, "abcd"},
        {d + "/empty", true, ""},
        {d + "/five", false, d + "/five: more than 4 bytes, the most a test file may hold"},
        // A file that never ends is read no further than the cap.
        {"/dev/zero", false, "/dev/zero: more than 4 bytes, the most a test file may hold"},
        {d + "/none", false, d + "/none: cannot read: No such file or directory"},
        {d, false, d + ": cannot read: Is a directory"},
    };
    for (const Case& c : cases) {
        std::string bytes = "left over", error;
        EXPECT_EQ(sim::read_file(c.file, cap, bytes, error), c.ok) << c.file;
        EXPECT_EQ(c.ok ? bytes : error, c.bytes_or_error) << c.file;
        if (!c.ok) {
            EXPECT_EQ(bytes, "") << c.file;
        }
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(sim::read_file(d + "/four", cap, bytes, error)) << error;
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(ReadFile, AHeadIsTheFirstBytesAndWhetherMoreFollow) {
    StickFolder dir;
    put(dir.path() + "/f", "abcdef");
    struct Case {
        std::string file;
        std::size_t size;
        std::string head;
        bool more;
    } cases[] = {
        {dir.path() + "/f", 4, "abcd", true},
        {dir.path() + "/f", 6, "abcdef", false},
        {dir.path() + "/f", 10, "abcdef", false},
        {"/dev/zero", 3, std::string(3, '\0'), true},
    };
    for (const Case& c : cases) {
        std::string head, error;
        bool more = !c.more;
        ASSERT_TRUE(sim::read_head(c.file, c.size, head, more, error)) << error;
        EXPECT_EQ(head, c.head) << c.file << " " << c.size;
        EXPECT_EQ(more, c.more) << c.file << " " << c.size;
    }
}

TEST(OutputFile, TheNameTakesTheContentOnlyWhenItIsComplete) {
    StickFolder dir;
    const std::string name = dir.path() + "/out.txt";
    put(name, "old");
    ::chmod(name.c_str(), 0640);
    sim::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(name, error)) << error;
    std::fputs("new content", out.stream());
    std::fflush(out.stream());
    // While it is written the name holds the old file, and the new one lies beside it.
    EXPECT_EQ(slurp(name), "old");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_EQ(slurp(name), "new content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file it replaced";

    // Dropped, or never committed, it leaves the name as it was.
    ASSERT_TRUE(out.open(name, error)) << error;
    std::fputs("half", out.stream());
    out.drop();
    {
        sim::OutputFile forgotten;
        ASSERT_TRUE(forgotten.open(name, error)) << error;
        std::fputs("half", forgotten.stream());
    }
    EXPECT_EQ(slurp(name), "new content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, ANewFileHasTheModeOfAnyNewFile) {
    StickFolder dir;
    const mode_t mask = ::umask(022);
    std::string error;
    EXPECT_TRUE(sim::write_file(dir.path() + "/n", "x", 1, error)) << error;
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(OutputFile, ANameThatCannotBeWrittenFailsAtOpen) {
    StickFolder dir;
    fs::create_directory(dir.path() + "/sub");
    struct Case {
        std::string name, error;
    } cases[] = {
        {dir.path() + "/no/such/f", dir.path() + "/no/such/f: No such file or directory"},
        {dir.path() + "/sub", dir.path() + "/sub: Is a directory"},
        {dir.path() + "/sub/", dir.path() + "/sub/: Is a directory"},
        {dir.path() + "/none/", dir.path() + "/none/: Is a directory"},
    };
    for (const Case& c : cases) {
        sim::OutputFile out;
        std::string error;
        EXPECT_FALSE(out.open(c.name, error)) << c.name;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(out.is_open());
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir.path() + "/sub"));
    if (::geteuid() != 0) { // root may write anything
        put(dir.path() + "/sub/locked", "keep");
        ::chmod((dir.path() + "/sub/locked").c_str(), 0444);
        sim::OutputFile out;
        std::string error;
        EXPECT_FALSE(out.open(dir.path() + "/sub/locked", error));
        EXPECT_EQ(error, dir.path() + "/sub/locked: Permission denied");
    }
}

TEST(OutputFile, AWriteThatFailsKeepsWhatTheNameHeld) {
    StickFolder dir;
    const std::string name = dir.path() + "/big";
    put(name, "old");
    // Files of this process may hold 16 bytes: the 17th is refused (EFBIG).
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    void (*xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const std::string text(4096, 'x');
    const bool written = sim::write_file(name, text.data(), text.size(), error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, xfsz);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, name + ": cannot be written: File too large");
    EXPECT_EQ(slurp(name), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big"});
}

TEST(OutputFile, ALinkWritesItsFileAndADeviceIsWrittenStraightInto) {
    StickFolder dir;
    fs::create_directory(dir.path() + "/real");
    put(dir.path() + "/real/f", "old");
    fs::create_symlink("real/f", dir.path() + "/link");
    std::string error;
    ASSERT_TRUE(sim::write_file(dir.path() + "/link", "new", 3, error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir.path() + "/link"));
    EXPECT_EQ(slurp(dir.path() + "/real/f"), "new");
    EXPECT_EQ(names_in(dir.path() + "/real"), std::vector<std::string>{"f"});

    EXPECT_TRUE(sim::write_file("/dev/null", "x", 1, error)) << error;
    EXPECT_FALSE(sim::write_file("/dev/full", "x", 1, error));
    EXPECT_EQ(error, "/dev/full: cannot be written: No space left on device");
}

TEST(OutputFile, ASignalThatEndsTheProcessLeavesNoTemporary) {
    StickFolder dir;
    const std::string name = dir.path() + "/t";
    put(name, "old");
    for (int signal : {SIGTERM, SIGINT, SIGPIPE}) {
        const std::optional<int> status = status_of_child([&] {
            sim::OutputFile out;
            std::string error;
            if (!out.open(name, error)) ::_exit(3);
            std::fputs("half", out.stream());
            std::fflush(out.stream());
            std::raise(signal);
        });
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status)) << "the signal still ends it: " << *status;
        EXPECT_EQ(WTERMSIG(*status), signal);
        EXPECT_EQ(slurp(name), "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"}) << strsignal(signal);
    }
}

TEST(OutputFile, AForkedChildLeavesItsParentsOutputAlone) {
    StickFolder dir;
    const std::string name = dir.path() + "/t";
    sim::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(name, error)) << error;
    std::fputs("parent's", out.stream());
    std::fflush(out.stream());
    ASSERT_TRUE(status_of_child([&] {
        out.drop(); // as its destructor would, at a child's exit
        ::raise(SIGTERM);
    }));
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_EQ(slurp(name), "parent's");
}

TEST(OutputFolder, OneRunAtATimeHoldsAFolderAndASecondWaitsForIt) {
    StickFolder dir;
    const std::string folder = dir.path() + "/made/here";
    std::optional<sim::OutputFolder> first(std::in_place);
    std::string error;
    ASSERT_TRUE(first->open(folder, nullptr, error)) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << "holding a folder writes nothing in it";

    std::atomic<bool> waited{false}, held{false};
    std::thread second([&] {
        sim::OutputFolder again;
        std::string e;
        const bool ok = again.open(folder, [&] { waited = true; }, e);
        held = ok;
    });
    while (!waited && !held) std::this_thread::yield();
    EXPECT_TRUE(waited) << "the second holds the folder while the first does";
    EXPECT_FALSE(held);
    first.reset();
    second.join();
    EXPECT_TRUE(held);

    StickFolder other;
    put(other.path() + "/file", "");
    sim::OutputFolder none;
    EXPECT_FALSE(none.open(other.path() + "/file", nullptr, error));
    EXPECT_EQ(error, other.path() + "/file: Not a directory");
}

} // namespace
