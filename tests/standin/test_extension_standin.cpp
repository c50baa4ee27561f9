// The firmware extension's stand-in, run on the host over a memory stick and a module manager
// of this file's own: its settings, the plug-ins it starts and how, the image it serves to the
// game, and the log line of everything it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "target/extension/calls.h"
#include "tests/standin/stick_files.h"

extern "C" int module_start(SceSize args, void* argp);

namespace {

const std::string kSettings = "ms0:/extension/settings.txt", kLog = "ms0:/extension/calls.log",
                  kServed = "ms0:/extension/disc.txt", kList = "ms0:/seplugins/game.txt";

struct Started {
    SceUID id;
    SceSize argsize;
    std::string arg; // the argument block, NULs and all
};

struct Handheld : StickFiles {
    std::vector<std::string> loaded;
    std::vector<Started> started;
    std::vector<std::string> missing; // modules the loader cannot load
    // What a plug-in's start entry does; what disc.txt held when it ran.
    std::function<void()> start_entry;
    std::vector<bool> served_during_start;
} g;

constexpr SceUID kNoFile = StickFiles::kNoFile;

} // namespace

extern "C" {

SceUID sceIoOpen(const char* file, int flags, SceMode) { return g.open_file(file, flags); }
int sceIoRead(SceUID fd, void* data, SceSize size) { return g.read(fd, data, size); }
int sceIoWrite(SceUID fd, const void* data, SceSize size) { return g.write(fd, data, size); }
int sceIoClose(SceUID fd) { return g.close(fd); }

SceUID sceKernelLoadModule(const char* path, int, void*) {
    g.loaded.push_back(path);
    if (std::find(g.missing.begin(), g.missing.end(), path) != g.missing.end()) return kNoFile;
    return static_cast<SceUID>(0x100 + g.loaded.size());
}

int sceKernelStartModule(SceUID id, SceSize argsize, void* argp, int* status, void*) {
    g.started.push_back({id, argsize, std::string(static_cast<const char*>(argp), argsize)});
    g.served_during_start.push_back(g.files.count(kServed) != 0);
    if (g.start_entry) g.start_entry();
    *status = 0;
    return id;
}

} // extern "C"

namespace {

// A boot of the stand-in over a stick holding `settings` and the plug-in list `list`.
void boot(const std::string& settings, const std::string& list = "",
          std::function<void()> start_entry = nullptr) {
    g = Handheld{};
    g.files[kSettings] = settings;
    g.files[kList] = list;
    g.start_entry = std::move(start_entry);
    ASSERT_EQ(module_start(0, nullptr), 0);
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& text = g.files[kLog];
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        EXPECT_NE(nl, std::string::npos) << "the log ends inside a line: " << text;
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// The log's lines from line `first` on, without their numbers, which must follow one another.
std::vector<std::string> told(std::size_t first = 1) {
    std::vector<std::string> out;
    std::vector<std::string> lines = log_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string number = std::to_string(i + 1) + "\t";
        EXPECT_EQ(lines[i].rfind(number, 0), 0u) << lines[i];
        if (i + 1 >= first) out.push_back(lines[i].substr(number.size()));
    }
    return out;
}

std::string reported() { return extension_get_image_path(); }

TEST(ExtensionStandIn, ServesTheRecordAndThePathOfItsSettings) {
    boot("# the mode is the 16-bit field at 4, plus 1\n"
         "config 0 32 0x4745455C\r\n"
         "config 4 16 1\n"
         "config 343 8 255\n"
         "\n"
         "mount ms0:/ISO/a.iso\n");
    ExtensionConfig c{};
    EXPECT_EQ(sctrlSEGetConfig(&c), 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
    EXPECT_EQ(c.magic, 0x4745455C);
    EXPECT_EQ(c.umd_mode_short, 1);
    EXPECT_EQ(bytes[343], 255);
    EXPECT_EQ(reported(), "ms0:/ISO/a.iso");
    EXPECT_EQ(g.files[kServed], "ms0:/ISO/a.iso\n");
    EXPECT_EQ(told()[0], "boot\t2\t\"ms0:/ISO/a.iso\"\t\"ms0:/ISO/a.iso\"");

    // `path` reports what it says, its escapes undone, whatever is mounted; nothing mounted
    // serves no disc.
    boot("path ms0:/ISO/\\x20tab\\there\\\\.iso\nconfig 28 32 0x80000000\n");
    EXPECT_EQ(reported(), "ms0:/ISO/ tab\there\\.iso");
    EXPECT_EQ(g.files[kServed], "\n");
    EXPECT_EQ(told()[0], "boot\t-2147483648\tnull\t\"ms0:/ISO/ tab\\x09here\\\\.iso\"");
    boot("mount ms0:/ISO/a.iso\npath\n");
    EXPECT_EQ(reported(), "");
    EXPECT_EQ(g.files[kServed], "ms0:/ISO/a.iso\n");
}

// A wrong line is told with its number and left out; the lines around it still hold.
TEST(ExtensionStandIn, TellsEachWrongSettingAndKeepsTheOthers) {
    const std::pair<const char*, const char*> cases[] = {
        {"config 0 32", "config takes OFFSET WIDTH VALUE, three numbers"},
        {"config 0 32 1 2", "config takes OFFSET WIDTH VALUE, three numbers"},
        {"config 0 24 1", "config's WIDTH is 8, 16 or 32"},
        {"config 342 32 1", "config's field lies outside the 344-byte record"},
        {"config 0x10000000000 8 1", "config takes OFFSET WIDTH VALUE, three numbers"},
        {"config 0 8 256", "config's VALUE does not fit its WIDTH"},
        {"config 0 8 0xZZ", "config takes OFFSET WIDTH VALUE, three numbers"},
        {"mount", "mount takes one PATH"},
        {"mount ms0:/a.iso ms0:/b.iso", "mount takes one PATH"},
        {"path a\\x00b", "\\\\x00: a path holds no NUL byte"},
        {"path a\\qb", "a backslash that starts no escape (\\\\n, \\\\r, \\\\t, \\\\\\\\, \\\\xHH)"},
        {"path a\\x4", "a backslash that starts no escape (\\\\n, \\\\r, \\\\t, \\\\\\\\, \\\\xHH)"},
        {"umount ms0:/a.iso", "not config, mount, path or fail"},
        {"Mount ms0:/a.iso", "not config, mount, path or fail"},
        {"fail sceIoOpen 1", "fail names one of the six operations it serves"},
        {"fail sctrlSEUmountUmd", "fail takes OPERATION VALUE [call N], VALUE a number"},
        {"fail sctrlSEUmountUmd -1", "fail takes OPERATION VALUE [call N], VALUE a number"},
        {"fail sctrlSEUmountUmd 1 call 0", "fail takes OPERATION VALUE [call N], N a number from 1"},
        {"fail sctrlSEUmountUmd 1 once", "fail takes OPERATION VALUE [call N], N a number from 1"},
    };
    for (const auto& [line, why] : cases) {
        boot(std::string("config 0 32 7\n") + line + "\nmount ms0:/ISO/b.iso\n");
        std::vector<std::string> lines = told();
        ASSERT_GE(lines.size(), 2u) << line;
        EXPECT_EQ(lines[0], std::string("setting\t2\t\"") + why + "\"") << line;
        EXPECT_EQ(lines[1].rfind("boot\t", 0), 0u) << line;
        ExtensionConfig c{};
        sctrlSEGetConfig(&c);
        EXPECT_EQ(c.magic, 7) << line;
        EXPECT_EQ(reported(), "ms0:/ISO/b.iso") << line;
    }
}

// The list as the firmware reads it (the simulator's rules): each line with 1 loaded and
// started with its path as start argument, in order; a wrong line told and passed over.
TEST(ExtensionStandIn, StartsTheListedPluginsWithTheirPaths) {
    const std::string a = "ms0:/seplugins/a.prx", b = "ms0:/seplugins/my plugin.prx";
    struct Case {
        std::string list;
        std::vector<std::string> loaded;
        std::vector<std::string> refused; // "LINE\tWHY"
    } cases[] = {
        {"", {}, {}},
        {a + " 1\n" + b + " 0\n", {a}, {}},
        {a + " 0\r\n\r\n \t \n" + b + "  \t 1 \t\r", {b}, {}},
        {a + " 0 1\n", {a + " 0"}, {}},
        {a + "\n1\n" + a + " on\n" + a + " 01\n",
         {},
         {"1\t\"no module path and 1 or 0, separated by a blank\"", "2\t\"no module path and 1 or 0, separated by a blank\"",
          "3\t\"the line ends where 1 (start the module) or 0 (leave it) must\"",
          "4\t\"the line ends where 1 (start the module) or 0 (leave it) must\""}},
        {" " + a + " 1\n" + std::string("ms0:/a\0b.prx 1\n", 15) + a + "\rx 1\n" + b + " 1",
         {b},
         {"1\t\"a blank before the module's path: the line starts with the path\"",
          "2\t\"a control byte in the line\"", "3\t\"a control byte in the line\""}},
    };
    for (const Case& c : cases) {
        boot("", c.list);
        EXPECT_EQ(g.loaded, c.loaded) << c.list;
        std::vector<std::string> refused;
        for (const std::string& l : told())
            if (l.rfind("refused\t", 0) == 0) refused.push_back(l.substr(8));
        EXPECT_EQ(refused, c.refused) << c.list;
        ASSERT_EQ(g.started.size(), c.loaded.size()) << c.list;
        for (std::size_t i = 0; i < c.loaded.size(); ++i) {
            EXPECT_EQ(g.started[i].argsize, c.loaded[i].size() + 1);
            EXPECT_EQ(g.started[i].arg, c.loaded[i] + std::string(1, '\0'));
        }
    }
}

// The plug-in's start entry calls the extension before the stand-in is ready: its call is told
// between the load and the start, and disc.txt, which the game waits for, appears only once
// every plug-in has started. A module the loader refuses is told and not started.
TEST(ExtensionStandIn, IsReadyOnlyOnceThePluginsHaveStarted) {
    const std::string a = "ms0:/seplugins/a.prx", b = "ms0:/seplugins/b.prx";
    g.missing = {};
    boot("mount ms0:/ISO/x.iso\n", a + " 1\n" + b + " 1\n", [] {
        ExtensionConfig c{};
        sctrlSEGetConfig(&c);
    });
    EXPECT_EQ(g.served_during_start, (std::vector<bool>{false, false}));
    std::vector<std::string> lines = told();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "load\t\"" + a + "\"\t=0x00000101");
    EXPECT_EQ(lines[2].rfind("sctrlSEGetConfig\t0x", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "\t=0");
    EXPECT_EQ(lines[3], "start\t\"" + a + "\"\t=0x00000101\t0");
    EXPECT_EQ(lines[7], "ready");
    EXPECT_EQ(g.files[kServed], "ms0:/ISO/x.iso\n");

    g = Handheld{};
    g.missing = {a};
    g.files[kList] = a + " 1\n";
    module_start(0, nullptr);
    EXPECT_TRUE(g.started.empty());
    EXPECT_EQ(told()[1], "load\t\"" + a + "\"\t=0x80010002");
    g = Handheld{};
    module_start(0, nullptr);
    EXPECT_EQ(told()[1], "list\t\"no plug-in list, or one larger than 65536 bytes\"");
}

// Every call served is one line: the operation, its arguments (strings quoted, with '"', '\'
// and bytes outside printable ASCII escaped), and its result.
TEST(ExtensionStandIn, TellsEveryCallWithItsArgumentsAndResult) {
    boot("mount ms0:/ISO/a.iso\n");
    const std::size_t first = told().size() + 1;
    char odd[] = "ms0:/ISO/\"q\"\\\xC3\xA9.iso";
    char b[] = "ms0:/ISO/b.iso";
    std::string long_path = "ms0:/ISO/" + std::string(700, 'x');
    EXPECT_STREQ(extension_get_image_path(), "ms0:/ISO/a.iso");
    EXPECT_EQ(sctrlSEUmountUmd(), 0);
    EXPECT_EQ(sctrlSESetDiscOut(1), 0);
    EXPECT_EQ(sctrlSEMountUmdFromFile(b, 1, 1), 0);
    EXPECT_EQ(sctrlSEMountUmdFromFile(nullptr, 0, 0), static_cast<int>(0x80010016));
    EXPECT_EQ(extension_set_image_path(odd), 0);
    EXPECT_EQ(extension_set_image_path(long_path.c_str()), 0);
    EXPECT_EQ(extension_set_image_path(nullptr), static_cast<int>(0x80010016));
    EXPECT_EQ(sctrlSEGetConfig(nullptr), static_cast<int>(0x80000103));
    const std::vector<std::string> want = {
        "extension_get_image_path\t=\"ms0:/ISO/a.iso\"",
        "sctrlSEUmountUmd\t=0",
        "sctrlSESetDiscOut\t1\t=0",
        "sctrlSEMountUmdFromFile\t\"ms0:/ISO/b.iso\"\t1\t1\t=0",
        "sctrlSEMountUmdFromFile\tnull\t0\t0\t=-2147418090",
        "extension_set_image_path\t\"ms0:/ISO/\\\"q\\\"\\\\\\xC3\\xA9.iso\"\t=0",
        "extension_set_image_path\t\"ms0:/ISO/" + std::string(591, 'x') + "\"...\t=0",
        "extension_set_image_path\tnull\t=-2147418090",
        "sctrlSEGetConfig\t0x00000000\t=-2147483389",
    };
    EXPECT_EQ(told(first), want);
    // What was set is reported whole, however much of it the log shows.
    EXPECT_EQ(reported(), long_path);
}

// A call a `fail` line names (every call, or the N-th from the boot on) does nothing and hands
// back the line's value, an address for the path's operation; it is told with that result.
TEST(ExtensionStandIn, FailsTheCallsItsSettingsNameAndDoesNothingElse) {
    boot("mount ms0:/ISO/a.iso\n"
         "fail extension_get_image_path 0x8002013A call 2\n"
         "fail extension_get_image_path 0 call 3\n"
         "fail sctrlSEUmountUmd 5\n"
         "fail sctrlSESetDiscOut 6\n"
         "fail sctrlSEMountUmdFromFile 0x80010002\n"
         "fail extension_set_image_path 1 call 1\n"
         "fail sctrlSEGetConfig 2147614721\n");
    const std::size_t first = told().size() + 1;
    char b[] = "ms0:/ISO/b.iso";
    EXPECT_STREQ(extension_get_image_path(), "ms0:/ISO/a.iso");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(extension_get_image_path()), 0x8002013Au);
    EXPECT_EQ(extension_get_image_path(), nullptr);
    EXPECT_EQ(sctrlSEUmountUmd(), 5);
    EXPECT_EQ(sctrlSESetDiscOut(1), 6);
    EXPECT_EQ(sctrlSEMountUmdFromFile(b, 0, 0), static_cast<int>(0x80010002));
    EXPECT_EQ(g.files[kServed], "ms0:/ISO/a.iso\n") << "a failing call changed what is served";
    EXPECT_EQ(extension_set_image_path(b), 1);
    EXPECT_STREQ(extension_get_image_path(), "ms0:/ISO/a.iso");
    EXPECT_EQ(extension_set_image_path(b), 0);
    EXPECT_STREQ(extension_get_image_path(), "ms0:/ISO/b.iso");
    ExtensionConfig c{};
    EXPECT_EQ(sctrlSEGetConfig(nullptr), static_cast<int>(0x80020001));
    const std::vector<std::string> want = {
        "extension_get_image_path\t=\"ms0:/ISO/a.iso\"",
        "extension_get_image_path\t=0x8002013A",
        "extension_get_image_path\t=null",
        "sctrlSEUmountUmd\t=5",
        "sctrlSESetDiscOut\t1\t=6",
        "sctrlSEMountUmdFromFile\t\"ms0:/ISO/b.iso\"\t0\t0\t=-2147418110",
        "extension_set_image_path\t\"ms0:/ISO/b.iso\"\t=1",
        "extension_get_image_path\t=\"ms0:/ISO/a.iso\"",
        "extension_set_image_path\t\"ms0:/ISO/b.iso\"\t=0",
        "extension_get_image_path\t=\"ms0:/ISO/b.iso\"",
        "sctrlSEGetConfig\t0x00000000\t=-2147352575",
    };
    EXPECT_EQ(told(first), want);
    // A failing record call writes nothing into the caller's record.
    c.magic = 7;
    EXPECT_EQ(sctrlSEGetConfig(&c), static_cast<int>(0x80020001));
    EXPECT_EQ(c.magic, 7);
}

// disc.txt, read by the game, holds what is served: the mounted image unless it was released
// or the disc taken out. In modes 2 to 4 the recorded path is taken up as it is set, as the
// mode's driver would take it up after its request; in modes 0 and 1 only a mount serves it.
TEST(ExtensionStandIn, TheServedDiscFollowsTheCalls) {
    for (int mode : {0, 1, 2, 3, 4}) {
        boot("mount ms0:/ISO/a.iso\nconfig 28 32 " + std::to_string(mode) + "\n");
        const std::string& served = g.files[kServed];
        char b[] = "ms0:/ISO/b.iso", c[] = "ms0:/ISO/c.iso";
        sctrlSEUmountUmd();
        EXPECT_EQ(served, "\n") << mode;
        sctrlSESetDiscOut(1);
        sctrlSEMountUmdFromFile(b, 0, 0);
        EXPECT_EQ(served, "ms0:/ISO/b.iso\n") << mode;
        sctrlSESetDiscOut(1);
        EXPECT_EQ(served, "\n") << mode;
        sctrlSESetDiscOut(0);
        EXPECT_EQ(served, "ms0:/ISO/b.iso\n") << mode;
        extension_set_image_path(c);
        EXPECT_EQ(served, mode >= 2 ? "ms0:/ISO/c.iso\n" : "ms0:/ISO/b.iso\n") << mode;
        EXPECT_EQ(reported(), "ms0:/ISO/c.iso") << mode;
    }
}

} // namespace
