// The memory stick over a host folder: what the directory scan and the hotkey file rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/devices/memstick.h"
#include "tests/devices/stick_folder.h"

namespace {

using sim::MemoryStick;
namespace err = sim::io_error;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Listed {
    std::string name;
    std::uint32_t attr;
    friend bool operator==(const Listed&, const Listed&) = default;
};

std::vector<Listed> list(MemoryStick& stick, const char* dir) {
    std::vector<Listed> out;
    int fd = stick.dopen(dir);
    EXPECT_GE(fd, 0) << dir;
    if (fd < 0) return out;
    SceIoDirent e;
    while (stick.dread(fd, &e) > 0) out.push_back({e.d_name, e.d_stat.st_attr});
    EXPECT_EQ(stick.dread(fd, &e), 0) << "the end stays the end";
    EXPECT_EQ(stick.dclose(fd), 0);
    return out;
}

class Stick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(stick.make_file("ms0:/ISO/b.iso", bytes("bbbb"), 0), "");
        ASSERT_EQ(stick.make_file("ms0:/iso/A.iso", bytes("0123456789"), 0), "") << "same folder";
        ASSERT_EQ(stick.make_file("ms0:/ISO/_x.txt", {}, 0), "");
        ASSERT_EQ(stick.make_file("ms0:/ISO/Zed", {}, 0), "");
        ASSERT_EQ(stick.make_dir("ms0:/ISO/CAT"), "");
        ASSERT_EQ(stick.make_link("ms0:/ISO/link.iso"), "");
        ASSERT_EQ(stick.make_file("ms0:/ISO/\xC3\xA9t\xC3\xA9.iso", {}, 0), "") << "bytes above 0x7F sort last";
    }
    StickFolder folder;
    MemoryStick stick{folder.path()};
};

TEST_F(Stick, ListsDotsFirstThenByteOrderWithTypeAndPermissionBits) {
    const std::uint32_t dir = FIO_SO_IFDIR | 7, file = FIO_SO_IFREG | 7, link = FIO_SO_IFLNK | 7;
    // In byte order of the names as listed: A.iso, b.iso, _x.txt and link.iso fit 8.3 in one case a part.
    std::vector<Listed> want = {{".", dir},        {"..", dir},       {"A.ISO", file},
                                {"B.ISO", file},   {"CAT", dir},      {"LINK.ISO", link},
                                {"Zed", file},     {"_X.TXT", file},  {"\xC3\xA9t\xC3\xA9.iso", file}};
    EXPECT_EQ(list(stick, "ms0:/ISO/"), want) << "trailing '/'";
    EXPECT_EQ(list(stick, "MS0:/iso"), want) << "any case, no trailing '/'";
    EXPECT_EQ(list(stick, "ms0:/"), (std::vector<Listed>{{".", dir}, {"..", dir}, {"ISO", dir}}));
}

TEST_F(Stick, DirectoryEntryRecordIsFilledWhole) {
    int fd = stick.dopen("ms0:/ISO");
    SceIoDirent e;
    std::memset(&e, 0xAB, sizeof e);
    ASSERT_EQ(stick.dread(fd, &e), 1); // "."
    ASSERT_EQ(stick.dread(fd, &e), 1); // ".."
    ASSERT_EQ(stick.dread(fd, &e), 1); // A.iso
    EXPECT_STREQ(e.d_name, "A.ISO");
    EXPECT_EQ(e.d_stat.st_size, 10);
    EXPECT_EQ(e.d_stat.st_mode, sim::kModeFile | 0777);
    EXPECT_EQ(e.d_name[200], 0) << "the name's buffer is cleared beyond the name";
    EXPECT_EQ(e.d_private, 0xABABABABu) << "the caller's own pointer is left alone";
    stick.dclose(fd);
}

TEST_F(Stick, ListsAlsoANameTheHostCannotHold) {
    // 256 bytes: the whole of d_name, with no NUL.
    const std::string long_name(256, 'n');
    stick.list_also("MS0:/iso/", long_name, true);
    stick.list_also("ms0:/ISO", "Bdir", false);
    int fd = stick.dopen("ms0:/ISO");
    SceIoDirent e;
    std::vector<std::string> names;
    std::vector<std::uint32_t> attrs;
    while (stick.dread(fd, &e) > 0) {
        names.push_back(std::string(e.d_name, strnlen(e.d_name, sizeof e.d_name)));
        attrs.push_back(e.d_stat.st_attr);
    }
    stick.dclose(fd);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.ISO", "B.ISO", "Bdir", "CAT", "LINK.ISO", "Zed",
                                               "_X.TXT", long_name, "\xC3\xA9t\xC3\xA9.iso"}));
    ASSERT_EQ(attrs.size(), 11u);
    EXPECT_EQ(attrs[4], FIO_SO_IFDIR | 7u);
    EXPECT_EQ(attrs[9], FIO_SO_IFREG | 7u);
    EXPECT_EQ(stick.open("ms0:/ISO/" + long_name, 1, 0777), err::kNameTooLong) << "listed, never there";
    EXPECT_EQ(list(stick, "ms0:/").size(), 3u) << "only the directory it was given";
}

// Every name of the stick was written by a PC, which stores a name that fits 8.3 with each part in
// one case as a short entry alone; the handheld's driver lists such a name in upper case. A name
// with a long entry is listed as it is. Either is found by the name it is listed by.
TEST(StickNames, ANameAPcStoredAsAShortEntryAloneIsListedInUpperCase) {
    const struct {
        const char* stored;
        const char* listed;
    } cases[] = {
        {"bravo.iso", "BRAVO.ISO"},         // lower case 8.3
        {"CHARLIE.CSO", "CHARLIE.CSO"},     // upper case 8.3
        {"Delta.iso", "Delta.iso"},         // mixed case within the base
        {"echo.IsO", "echo.IsO"},           // mixed case within the extension
        {"readme.TXT", "README.TXT"},       // base lower, extension upper
        {"foxtrot1.iso", "FOXTROT1.ISO"},   // a base of 8
        {"foxtrot12.iso", "foxtrot12.iso"}, // a base of 9
        {"golf.isos", "golf.isos"},         // an extension of 4
        {"hotel.iso.bak", "hotel.iso.bak"}, // two dots
        {"in dia.iso", "in dia.iso"},       // a space
        {"c++.iso", "c++.iso"},             // '+' is no byte of a short name
        {"notes", "NOTES"},                 // no extension
        {"a~1!#$%&.'()", "A~1!#$%&.'()"},   // every other byte a short name may hold
        {"-@^_`{}.~", "-@^_`{}.~"},         // nothing to raise
        {"trailing.", "trailing."},         // a dot with no extension after it
        {".hidden", ".hidden"},             // no base
        {"2024.iso", "2024.ISO"},           // digits have no case
        {"\xC3\xA9t\xC3\xA9.iso", "\xC3\xA9t\xC3\xA9.iso"},
    };
    StickFolder folder;
    MemoryStick stick(folder.path());
    std::vector<Listed> want = {{".", FIO_SO_IFDIR | 7}, {"..", FIO_SO_IFDIR | 7}};
    for (const auto& c : cases) {
        ASSERT_EQ(stick.make_file(std::string("ms0:/T/") + c.stored, {}, 0), "") << c.stored;
        want.push_back({c.listed, FIO_SO_IFREG | 7});
    }
    ASSERT_EQ(stick.make_dir("ms0:/T/games"), "");
    want.push_back({"GAMES", FIO_SO_IFDIR | 7});
    stick.set_up_done();
    std::sort(want.begin() + 2, want.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    EXPECT_EQ(list(stick, "ms0:/T"), want) << "in byte order of the listed names";
    for (const auto& c : cases) {
        const int fd = stick.open(std::string("ms0:/t/") + c.listed, 1, 0);
        EXPECT_GE(fd, 0) << c.listed << ": found by the name it is listed by";
        stick.close(fd);
        EXPECT_EQ(stick.stored_path(std::string("ms0:/T/") + c.listed), std::string("ms0:/T/") + c.stored);
    }
}

TEST_F(Stick, NamesAreFoundWithoutRegardToCase) {
    for (const char* path : {"ms0:/ISO/A.iso", "ms0:/iso/a.ISO", "Ms0:/IsO/a.iSo", "ms0://ISO/./A.iso"}) {
        int fd = stick.open(path, 1, 0777);
        ASSERT_GE(fd, 0) << path;
        char buf[4];
        EXPECT_EQ(stick.read(fd, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "0123") << path;
        stick.close(fd);
        EXPECT_EQ(stick.stored_path(path), "ms0:/ISO/A.iso") << path << ": the names as stored";
    }
    EXPECT_EQ(stick.stored_path("ms0:/iso/cat/"), "ms0:/ISO/CAT");
    EXPECT_EQ(stick.stored_path("ms0:/ISO/link.iso"), "ms0:/ISO/link.iso") << "the link itself";
    for (const char* nothing : {"ms0:/ISO/none.iso", "ms0:/ISO/link.iso/x", "ms0:/ISO/b.iso/x", "ms0:/ISO/../ISO/b.iso"})
        EXPECT_EQ(stick.stored_path(nothing), std::nullopt) << nothing;
}

TEST_F(Stick, OpenAndDopenRefuseWhatTheyCannotOpen) {
    // Something outside the stick's folder that a path or a link might try to reach.
    std::string outside = folder.path() + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    std::ofstream(outside + "/secret") << "secret";
    ASSERT_EQ(symlink(outside.c_str(), (folder.path() + "/ISO/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (folder.path() + "/ISO/sec").c_str()), 0);

    struct Case {
        const char* path;
        int open_error;
        int dopen_error;
    } cases[] = {
        {"ms0:/../qm", err::kAccess, err::kAccess},
        {"ms0:/ISO/../../etc/passwd", err::kAccess, err::kAccess},
        {"ms0:/ISO/..", err::kAccess, err::kAccess},
        {"ms0:/ISO/out/secret", err::kAccess, err::kAccess},
        {"ms0:/ISO/out", err::kAccess, err::kAccess},
        {"ms0:/ISO/sec", err::kAccess, err::kAccess},
        {"ms0:/ISO/link.iso", err::kAccess, err::kAccess},
        {"/etc/passwd", err::kNoDevice, err::kNoDevice},
        {"host0:/etc/passwd", err::kNoDevice, err::kNoDevice},
        {"ms0", err::kNoDevice, err::kNoDevice},
        {"ms0:/ISO/none.iso", err::kNoEntry, err::kNoEntry},
        {"ms0:/NONE/a.iso", err::kNoEntry, err::kNoEntry},
        {"ms0:/ISO/A.iso/", err::kNotDirectory, err::kNotDirectory},
        {"ms0:/ISO/A.iso/x", err::kNotDirectory, err::kNotDirectory},
        {"ms0:/ISO/CAT", err::kIsDirectory, -1},
        {"ms0:/", err::kIsDirectory, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stick.open(c.path, 1, 0777), c.open_error) << c.path;
        int d = stick.dopen(c.path);
        if (c.dopen_error == -1) {
            EXPECT_GE(d, 0) << c.path;
            stick.dclose(d);
        } else {
            EXPECT_EQ(d, c.dopen_error) << c.path;
        }
    }
    std::string long_name(256, 'a');
    EXPECT_EQ(stick.open("ms0:/" + long_name, 1, 0), err::kNameTooLong);
    EXPECT_EQ(stick.open("ms0:/ISO/A.iso", 2, 0), err::kReadOnly) << "write only";
    EXPECT_EQ(stick.open("ms0:/ISO/A.iso", 1 | 0x200, 0), err::kReadOnly) << "create";
    EXPECT_EQ(stick.open("ms0:/ISO/A.iso", 0, 0), err::kInvalid) << "neither read nor write";
    EXPECT_EQ(stick.open_descriptors(), 0);
    std::filesystem::remove_all(outside);
}

TEST_F(Stick, ReadsAndSeeksAtTheEndOfTheFile) {
    int fd = stick.open("ms0:/ISO/A.iso", 1, 0777); // ten bytes
    char buf[32];
    EXPECT_EQ(stick.read(fd, buf, 4), 4);
    EXPECT_EQ(stick.read(fd, buf, 100), 6) << "what is left";
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(stick.read(fd, buf, 100), 0) << "end of file";
    EXPECT_EQ(stick.lseek(fd, -3, 1), 7);
    EXPECT_EQ(stick.read(fd, buf, 100), 3);
    EXPECT_EQ(stick.lseek(fd, 5, 2), 15) << "past the end is a position";
    EXPECT_EQ(stick.read(fd, buf, 1), 0);
    EXPECT_EQ(stick.lseek(fd, -16, 1), err::kInvalid) << "before the start";
    EXPECT_EQ(stick.lseek(fd, 0, 1), 15) << "a refused seek leaves the position";
    EXPECT_EQ(stick.lseek(fd, 0, 3), err::kInvalid) << "no such whence";
    EXPECT_EQ(stick.lseek(fd, INT64_MAX, 1), err::kInvalid) << "overflow";
    EXPECT_EQ(stick.lseek(fd, 2, 0), 2);
    EXPECT_EQ(stick.read(fd, buf, 0), 0);
    EXPECT_EQ(stick.read(fd, nullptr, 1), err::kInvalid);
    EXPECT_EQ(stick.close(fd), 0);
}

TEST_F(Stick, DescriptorsOfTheWrongKindOrClosedAreRefused) {
    int f = stick.open("ms0:/ISO/A.iso", 1, 0777);
    int d = stick.dopen("ms0:/ISO");
    ASSERT_GE(f, 0);
    ASSERT_GE(d, 0);
    EXPECT_NE(f, d) << "one descriptor table";
    char buf[4];
    SceIoDirent e;
    EXPECT_EQ(stick.read(d, buf, 4), err::kBadDescriptor);
    EXPECT_EQ(stick.lseek(d, 0, 0), err::kBadDescriptor);
    EXPECT_EQ(stick.close(d), err::kBadDescriptor);
    EXPECT_EQ(stick.dread(f, &e), err::kBadDescriptor);
    EXPECT_EQ(stick.dclose(f), err::kBadDescriptor);
    EXPECT_EQ(stick.dread(d, nullptr), err::kInvalid);
    EXPECT_EQ(stick.close(f), 0);
    EXPECT_EQ(stick.dclose(d), 0);
    EXPECT_EQ(stick.close(f), err::kBadDescriptor) << "closed";
    EXPECT_EQ(stick.dread(d, &e), err::kBadDescriptor) << "closed";
    EXPECT_EQ(stick.read(-1, buf, 1), err::kBadDescriptor);
}

TEST_F(Stick, DescriptorsRunOutAndComeBack) {
    std::vector<int> fds;
    for (int i = 0; i < sim::kMaxDescriptors; ++i) {
        fds.push_back(stick.open("ms0:/ISO/b.iso", 1, 0));
        ASSERT_GE(fds.back(), 0);
    }
    EXPECT_EQ(stick.open("ms0:/ISO/b.iso", 1, 0), err::kTooManyOpen);
    EXPECT_EQ(stick.dopen("ms0:/ISO"), err::kTooManyOpen);
    stick.close(fds[10]);
    EXPECT_GE(stick.dopen("ms0:/ISO"), 0);
}

TEST_F(Stick, SetUpStaysOnTheStick) {
    EXPECT_NE(stick.make_file("ms0:/../escape", {}, 0), "");
    EXPECT_NE(stick.make_dir("ms0:/a/../../escape"), "");
    EXPECT_NE(stick.make_file("ms0:/ISO/A.ISO", {}, 0), "") << "exists, by any case";
    EXPECT_NE(stick.make_file("ms0:/ISO/A.iso/x", {}, 0), "") << "under a file";
    EXPECT_NE(stick.make_link("ms0:/ISO/link.iso/x"), "") << "under a link";
    EXPECT_NE(stick.make_file("host0:/x", {}, 0), "");
    EXPECT_EQ(stick.make_dir("ms0:/iso/cat"), "") << "there already";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()).parent_path() / "escape"));

    ASSERT_EQ(stick.make_file("ms0:/pad.bin", bytes("ab"), 5000), "");
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(stick.read_file("ms0:/PAD.BIN", content, 1 << 20));
    ASSERT_EQ(content.size(), 5000u) << "padded with zero bytes";
    EXPECT_EQ(content[0], 'a');
    EXPECT_EQ(content[4999], 0);
}

// A set-up in a folder that holds entries of its own, and that makes many in one directory,
// finds each name as a lookup would: the exact one, else the first in byte order by any case.
TEST(StickSetUp, FindsTheFoldersOwnNamesAndEveryNameItMade) {
    StickFolder folder;
    std::filesystem::create_directories(folder.path() + "/Games/sub");
    std::filesystem::create_directories(folder.path() + "/GAMES");
    std::ofstream(folder.path() + "/Games/Old.ISO") << "x";
    MemoryStick stick(folder.path());
    EXPECT_EQ(stick.make_file("ms0:/games/new.iso", {}, 0), "") << "into GAMES, first in byte order";
    EXPECT_EQ(stick.make_file("ms0:/Games/old.iso", {}, 0), "ms0:/Games/old.iso: already exists");
    EXPECT_EQ(stick.make_file("ms0:/Games/SUB/x", {}, 0), "");
    for (int i = 0; i < 300; ++i) {
        const std::string name = "ms0:/many/File" + std::to_string(i) + (i % 2 ? ".ISO" : ".iso");
        ASSERT_EQ(stick.make_file(name, {}, 0), "") << name;
    }
    EXPECT_EQ(stick.make_file("ms0:/MANY/file7.iso", {}, 0), "ms0:/MANY/file7.iso: already exists");
    stick.set_up_done();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/GAMES/new.iso"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/Games/sub/x"));
    EXPECT_EQ(list(stick, "ms0:/many").size(), 302u);
    std::vector<std::uint8_t> content;
    EXPECT_TRUE(stick.read_file("ms0:/MANY/FILE299.iso", content, 1));
}

} // namespace
