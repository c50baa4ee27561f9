// The scenario parser: what a scenario file sets up and schedules, and the exact message for
// each kind of mistake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "platform/buttons.h"
#include "sim/scenario/scenario.h"

namespace {

using sim::Scenario;
using sim::ScenarioEvent;
using Kind = sim::ScenarioEventKind;

Scenario parse_ok(const std::string& text) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(sim::parse_scenario(text, "t.scn", s, error)) << error;
    return s;
}

std::string parse_error(const std::string& text) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(sim::parse_scenario(text, "t.scn", s, error)) << text;
    return error;
}

TEST(Scenario, DefaultsWithOnlyAnEnd) {
    Scenario s = parse_ok("end 0s");
    EXPECT_TRUE(s.files.empty() && s.dirs.empty() && s.links.empty());
    EXPECT_EQ(s.module, "ms0:/seplugins/quillomaret.prx");
    EXPECT_EQ(s.module_line, 0) << "a scenario without a module line must leave the stick's plug-in list in charge";
    EXPECT_FALSE(s.ini);
    EXPECT_EQ(s.config, (std::array<std::uint8_t, 344>{}));
    EXPECT_FALSE(s.mount);
    EXPECT_FALSE(s.path);
    EXPECT_EQ(s.format, 3u);
    EXPECT_TRUE(s.display);
    EXPECT_EQ(s.clock, 1000u);
    EXPECT_EQ(s.alarm, 0u);
    EXPECT_EQ(s.game, 3u);
    EXPECT_TRUE(s.disc);
    EXPECT_TRUE(s.fails.empty());
    EXPECT_TRUE(s.timeline.empty());
    EXPECT_EQ(s.end, 0u);
}

TEST(Scenario, EverySetUpDirective) {
    Scenario s = parse_ok(
        "# a switch in mode 2\r\n"
        "\n"
        "   file ms0:/ISO/a.iso label GAME_A size 0x10000   # padded\n"
        "file ms0:/ISO/b.iso label b-side\n"
        "file ms0:/ISO/empty.bin\n"
        "file ms0:/ISO/zeros.bin size 12\n"
        "dir ms0:/ISO/sub/\n"
        "link ms0:/ISO/c.iso\n"
        "module ms0:/seplugins/tools/qm.prx\n"
        "ini PSP_CTRL_HOME|PSP_CTRL_NOTE\\r\\n\\tx \\\\ #\\x7e\\x00\\xFF  \n"
        "config 0 32 0x47434558\n"
        "config 4 16 2\n"
        "config 343 8 255\n"
        "config 0 8 0x11\n"
        "mount ms0:/ISO/a.iso\n"
        "path  has no slash # kept\n"
        "format 0\n"
        "display none\n"
        "clock 4294967295\n"
        "alarm 0x2000\n"
        "game 0\n"
        "disc no\n"
        "fail sceIoDopen\n"
        "end 10s\n");
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[0].path, "ms0:/ISO/a.iso");
    EXPECT_EQ(s.files[0].label, "GAME_A");
    EXPECT_EQ(s.files[0].size, 0x10000u);
    EXPECT_EQ(s.files[0].line, 3);
    EXPECT_EQ(s.files[1].label, "b-side");
    EXPECT_FALSE(s.files[1].size);
    EXPECT_FALSE(s.files[2].label);
    EXPECT_FALSE(s.files[2].size);
    EXPECT_EQ(s.files[3].size, 12u);
    ASSERT_EQ(s.dirs.size(), 1u);
    EXPECT_EQ(s.dirs[0].path, "ms0:/ISO/sub");
    ASSERT_EQ(s.links.size(), 1u);
    EXPECT_EQ(s.links[0].path, "ms0:/ISO/c.iso");
    EXPECT_EQ(s.module, "ms0:/seplugins/tools/qm.prx");
    EXPECT_EQ(s.module_line, 9);
    EXPECT_EQ(s.ini, std::string("PSP_CTRL_HOME|PSP_CTRL_NOTE\r\n\tx \\ #~\0\xFF", 38));
    std::array<std::uint8_t, 344> config{};
    config[0] = 0x11, config[1] = 0x45, config[2] = 0x43, config[3] = 0x47;
    config[4] = 2, config[343] = 255;
    EXPECT_EQ(s.config, config);
    EXPECT_EQ(s.mount, "ms0:/ISO/a.iso");
    EXPECT_EQ(s.path, "has no slash # kept");
    EXPECT_EQ(s.format, 0u);
    EXPECT_FALSE(s.display);
    EXPECT_EQ(s.clock, 4294967295u);
    EXPECT_EQ(s.alarm, 0x2000u);
    EXPECT_EQ(s.game, 0u);
    EXPECT_FALSE(s.disc);
    ASSERT_EQ(s.fails.size(), 1u);
    EXPECT_EQ(s.fails[0].operation, "sceIoDopen");
    EXPECT_EQ(s.fails[0].value, 0x80020001u);
    EXPECT_EQ(s.fails[0].call, 0u);
    EXPECT_EQ(s.end, 10000000u);
}

TEST(Scenario, TextDirectivesMayBeEmptyAndModuleNone) {
    Scenario s = parse_ok("path\nini   \nend 1s\n");
    EXPECT_EQ(s.path, "");
    EXPECT_EQ(s.ini, "");
    s = parse_ok("module none\nend 1s\n");
    EXPECT_FALSE(s.module);
    EXPECT_EQ(s.module_line, 1);
    s = parse_ok("path " + std::string(300, 'p') + "\nend 1s\n");
    EXPECT_EQ(s.path, std::string(300, 'p'));
}

// The timeline is sorted by time; equal times keep file order, and a press's release takes
// the place of its line.
TEST(Scenario, TimelineSortedStablyWithPressesExpanded) {
    Scenario s = parse_ok(
        "at 2s shot menu.png\n"
        "at 1s press l r NOTE\n"
        "at 1100ms hold psp_ctrl_circle\n"
        "at 500ms press Cross for 600ms\n"
        "at 1100ms release\n"
        "at 0us disc no\n"
        "at 3s release select Psp_Ctrl_LTrigger\n"
        "at 3s stop\n"
        "at 3s power\n"
        "at 3s spawn worker\n"
        "at 3s fail sceIoOpen -1 call 2\n"
        "at 3s heal sceIoOpen\n"
        "at 4s shot shots/after.png\n"
        "end 4s\n");
    struct Expect {
        std::uint64_t time;
        Kind kind;
        std::uint32_t buttons;
        std::string text;
        int line;
    };
    const Expect expected[] = {
        {0, Kind::disc, 0, "", 6},
        {500000, Kind::hold, PSP_CTRL_CROSS, "", 4},
        {1000000, Kind::hold, PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE, "", 2},
        {1100000, Kind::release, PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE, "", 2},
        {1100000, Kind::hold, PSP_CTRL_CIRCLE, "", 3},
        {1100000, Kind::release, PSP_CTRL_CROSS, "", 4},
        {1100000, Kind::release, sim::ScenarioAllButtons, "", 5},
        {2000000, Kind::shot, 0, "menu.png", 1},
        {3000000, Kind::release, PSP_CTRL_SELECT | PSP_CTRL_LTRIGGER, "", 7},
        {3000000, Kind::stop, 0, "", 8},
        {3000000, Kind::power, 0, "", 9},
        {3000000, Kind::spawn, 0, "worker", 10},
        {3000000, Kind::fail, 0, "", 11},
        {3000000, Kind::heal, 0, "sceIoOpen", 12},
        {4000000, Kind::shot, 0, "shots/after.png", 13},
    };
    ASSERT_EQ(s.timeline.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ScenarioEvent& e = s.timeline[i];
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(e.time, expected[i].time);
        EXPECT_EQ(e.kind, expected[i].kind);
        EXPECT_EQ(e.buttons, expected[i].buttons);
        EXPECT_EQ(e.text, expected[i].text);
        EXPECT_EQ(e.line, expected[i].line);
    }
    EXPECT_FALSE(s.timeline[0].disc);
    EXPECT_EQ(s.timeline[12].fail.operation, "sceIoOpen");
    EXPECT_EQ(s.timeline[12].fail.value, 0xFFFFFFFFu);
    EXPECT_EQ(s.timeline[12].fail.call, 2u);
}

TEST(Scenario, EveryButtonNameInBothForms) {
    const std::pair<const char*, std::uint32_t> names[] = {
        {"SELECT", PSP_CTRL_SELECT}, {"START", PSP_CTRL_START},       {"UP", PSP_CTRL_UP},
        {"RIGHT", PSP_CTRL_RIGHT},   {"DOWN", PSP_CTRL_DOWN},         {"LEFT", PSP_CTRL_LEFT},
        {"L", PSP_CTRL_LTRIGGER},    {"R", PSP_CTRL_RTRIGGER},        {"TRIANGLE", PSP_CTRL_TRIANGLE},
        {"CIRCLE", PSP_CTRL_CIRCLE}, {"CROSS", PSP_CTRL_CROSS},       {"SQUARE", PSP_CTRL_SQUARE},
        {"HOME", PSP_CTRL_HOME},     {"HOLD", PSP_CTRL_HOLD},         {"NOTE", PSP_CTRL_NOTE},
        {"SCREEN", PSP_CTRL_SCREEN}, {"VOLUP", PSP_CTRL_VOLUP},       {"VOLDOWN", PSP_CTRL_VOLDOWN},
        {"WLAN_UP", PSP_CTRL_WLAN_UP},
        {"PSP_CTRL_LTRIGGER", PSP_CTRL_LTRIGGER}, {"psp_ctrl_rtrigger", PSP_CTRL_RTRIGGER},
        {"Psp_Ctrl_Wlan_Up", PSP_CTRL_WLAN_UP},   {"wlan_up", PSP_CTRL_WLAN_UP},
    };
    std::uint32_t all = 0;
    for (auto [name, mask] : names) {
        Scenario s = parse_ok(std::string("at 0s hold ") + name + "\nend 0s\n");
        ASSERT_EQ(s.timeline.size(), 1u);
        EXPECT_EQ(s.timeline[0].buttons, mask) << name;
        all |= mask;
    }
    EXPECT_EQ(all, sim::ScenarioAllButtons);
    // The platform's name of every button but the triggers is PSP_CTRL_ and the short name.
    for (auto [name, mask] : names) {
        const std::string n = name;
        if (n == "L" || n == "R" || n.find('_') != std::string::npos) continue;
        Scenario s = parse_ok(std::string("at 0s hold PSP_CTRL_") + name + "\nend 0s\n");
        EXPECT_EQ(s.timeline[0].buttons, mask) << name;
    }
}

TEST(Scenario, FailForms) {
    const struct {
        const char* line;
        const char* operation;
        std::uint32_t value;
        std::uint32_t call;
    } cases[] = {
        {"fail sceKernelCreateThread", "sceKernelCreateThread", 0x80020001, 0},
        {"fail sceIoOpen 0x80010002", "sceIoOpen", 0x80010002, 0},
        {"fail sceIoRead 7 call 3", "sceIoRead", 7, 3},
        {"fail sceIoRead -2147483648", "sceIoRead", 0x80000000, 0},
        {"fail sceIoLseek 4294967295", "sceIoLseek", 0xFFFFFFFF, 0},
        {"fail sctrlSEGetConfig call 1", "sctrlSEGetConfig", 0x80020001, 1},
        // A pointer: null unless the line gives the address handed back.
        {"fail extension_get_image_path", "extension_get_image_path", 0, 0},
        {"fail extension_get_image_path call 2", "extension_get_image_path", 0, 2},
        {"fail extension_get_image_path 0x8002013A", "extension_get_image_path", 0x8002013A, 0},
        {"fail sceKernelDcacheWritebackAll", "sceKernelDcacheWritebackAll", 0x80020001, 0},
    };
    for (const auto& c : cases) {
        Scenario s = parse_ok(std::string(c.line) + "\nend 1s\n");
        ASSERT_EQ(s.fails.size(), 1u) << c.line;
        EXPECT_EQ(s.fails[0].operation, c.operation) << c.line;
        EXPECT_EQ(s.fails[0].value, c.value) << c.line;
        EXPECT_EQ(s.fails[0].call, c.call) << c.line;
        EXPECT_EQ(s.fails[0].line, 1);
    }
}

// Each expectation's form, at a time on the timeline and at the end, with what it records.
TEST(Scenario, ExpectForms) {
    using X = sim::ScenarioExpectKind;
    using State = sim::ScenarioThreadState;
    const struct {
        const char* words;
        X kind;
        const char* text;
        std::uint32_t value = 0;
        State state = State::running;
        bool open = false;
        std::vector<std::string> args = {};
        std::vector<std::pair<std::string, std::string>> members = {};
    } cases[] = {
        {"disc ms0:/ISO/b.iso", X::disc, "ms0:/ISO/b.iso"},
        {"disc none", X::disc, ""},
        {"menu open", X::menu, "", 0, State::running, true},
        {"menu closed", X::menu, ""},
        {"thread QUILLOMARET waiting", X::thread, "QUILLOMARET", 0, State::waiting},
        {"game suspended", X::game, "", 0, State::suspended},
        {"game ended", X::game, "", 0, State::ended},
        {"alarm 0x4D", X::alarm, "", 77},
        {"drive 50", X::drive, "", 50},
        {"shot menu.png", X::shot, "menu.png"},
        {"shot /golden/menu.png differ 12", X::shot, "/golden/menu.png", 12},
        {"seen sceIoOpen", X::seen, "sceIoOpen"},
        {"unseen sceIoOpen ms0:/a.ini * 0x1FF ret=-1", X::unseen, "sceIoOpen", 0, State::running, false,
         {"ms0:/a.ini", "*", "0x1FF"}, {{"ret", "-1"}}},
        {"seen buttons held=0x800300", X::seen, "buttons", 0, State::running, false, {}, {{"held", "0x800300"}}},
        {"seen sceIoDevctl UMD: a=b=c", X::seen, "sceIoDevctl", 0, State::running, false, {"UMD:"},
         {{"a", "b=c"}}},
    };
    for (const auto& c : cases) {
        Scenario s = parse_ok(std::string("at 2s expect ") + c.words + "\nend 3s\nexpect   " + c.words + "  # end\n");
        ASSERT_EQ(s.timeline.size(), 1u) << c.words;
        ASSERT_EQ(s.expects.size(), 1u) << c.words;
        EXPECT_EQ(s.timeline[0].kind, Kind::expect);
        EXPECT_EQ(s.timeline[0].time, 2000000u);
        EXPECT_EQ(s.timeline[0].expect.line, 1);
        EXPECT_EQ(s.expects[0].line, 3);
        for (const sim::ScenarioExpect& x : {s.timeline[0].expect, s.expects[0]}) {
            EXPECT_EQ(x.kind, c.kind) << c.words;
            EXPECT_EQ(x.words, c.words);
            EXPECT_EQ(x.text, c.text) << c.words;
            EXPECT_EQ(x.value, c.value) << c.words;
            EXPECT_EQ(x.state, c.state) << c.words;
            EXPECT_EQ(x.open, c.open) << c.words;
            EXPECT_EQ(x.call, c.kind == X::seen || c.kind == X::unseen ? std::string(c.text) != "buttons" : false)
                << c.words;
            EXPECT_EQ(x.args, c.args) << c.words;
            EXPECT_EQ(x.members, c.members) << c.words;
        }
    }
}

TEST(Scenario, TimesInEachUnit) {
    EXPECT_EQ(parse_ok("end 7us").end, 7u);
    EXPECT_EQ(parse_ok("end 7ms").end, 7000u);
    EXPECT_EQ(parse_ok("end 7s").end, 7000000u);
    // The largest time, as far as the clock's 32-bit seconds count, in each unit.
    EXPECT_EQ(parse_ok("end 4294967295s").end, sim::ScenarioTimeMax);
    EXPECT_EQ(parse_ok("end 4294967295000ms").end, sim::ScenarioTimeMax);
    EXPECT_EQ(parse_ok("end 4294967295000000us").end, sim::ScenarioTimeMax);
}

// The game's threads and the spawned ones come to the most the simulator starts, and no more.
TEST(Scenario, ThreadsUpToTheMost) {
    EXPECT_EQ(parse_ok("game 1024\nend 1s\n").game, 1024u);
    const Scenario s = parse_ok("at 0s spawn a\ngame 1022\nat 1s spawn b\nend 1s\n");
    EXPECT_EQ(s.game, 1022u);
    EXPECT_EQ(s.timeline.size(), 2u);
}

// Each kind of mistake, with the line it is on and the exact message.
TEST(Scenario, BadScenariosAreRefusedWithTheirLine) {
    const std::pair<std::string, std::string> cases[] = {
        // the file as a whole
        {"", "t.scn:1: missing 'end TIME'"},
        {"file ms0:/a\n# no end\n", "t.scn:2: missing 'end TIME'"},
        {"end 1s\nend 2s\n", "t.scn:2: 'end' is already given on line 1"},
        {std::string("end 1s\nfi\0le\n", 13), "t.scn:2: line holds a NUL byte"},
        // a CR ends a line only before its LF
        {"end 1s\nat 0s expect shot \r \n", "t.scn:2: line holds a CR byte that does not end it (a text writes one \\r)"},
        {"end 1s\r\r\n", "t.scn:1: line holds a CR byte that does not end it (a text writes one \\r)"},
        {"end 1s\nini a\rb\r\n", "t.scn:2: line holds a CR byte that does not end it (a text writes one \\r)"},
        {"end 1s\rclock 5\n", "t.scn:1: line holds a CR byte that does not end it (a text writes one \\r)"},
        {"end 1s\nFile ms0:/a\n", "t.scn:2: unknown directive 'File'; did you mean file?"},
        {"end 1s\nfile\n", "t.scn:2: too few arguments; usage: file PATH [label LABEL] [size BYTES]"},
        {"end 1s\nfile ms0:/a lable x\n", "t.scn:2: unexpected 'lable'; usage: file PATH [label LABEL] [size BYTES]"},
        {"end 1s\nclock 1 2\n", "t.scn:2: unexpected '2'; usage: clock N"},
        {"end 1s\nclock 5\nclock 6\n", "t.scn:3: 'clock' is already given on line 2"},
        {"disc no\ndisc yes\nend 1s\n", "t.scn:2: 'disc' is already given on line 1"},
        {"ini a\nini b\nend 1s\n", "t.scn:2: 'ini' is already given on line 1"},
        // times
        {"end 1.5s\n", "t.scn:1: bad time '1.5s': an integer with us, ms or s"},
        {"end 100\n", "t.scn:1: bad time '100': an integer with us, ms or s"},
        {"end ms\n", "t.scn:1: bad time 'ms': an integer with us, ms or s"},
        {"end -1s\n", "t.scn:1: bad time '-1s': an integer with us, ms or s"},
        {"end 0x10ms\n", "t.scn:1: bad time '0x10ms': an integer with us, ms or s"},
        {"end 4294967296s\n", "t.scn:1: time 4294967296s lies past the largest, 4294967295s (the clock's 32-bit seconds)"},
        {"end 4294967295000001us\n", "t.scn:1: time 4294967295000001us lies past the largest, 4294967295s (the clock's 32-bit seconds)"},
        {"end 18446744073709551615us\n", "t.scn:1: time 18446744073709551615us lies past the largest, 4294967295s (the clock's 32-bit seconds)"},
        {"end 99999999999999999999us\n", "t.scn:1: time 99999999999999999999us lies past the largest, 4294967295s (the clock's 32-bit seconds)"},
        // values
        {"format 4\nend 1s\n", "t.scn:1: format 4 is out of range (0 to 3)"},
        {"clock 4294967296\nend 1s\n", "t.scn:1: clock 4294967296 is out of range (0 to 4294967295)"},
        {"alarm 0x\nend 1s\n", "t.scn:1: bad alarm '0x': decimal or 0x hex"},
        {"game -1\nend 1s\n", "t.scn:1: bad game '-1': decimal or 0x hex"},
        {"game 3x\nend 1s\n", "t.scn:1: bad game '3x': decimal or 0x hex"},
        // the threads the simulator starts: the game's and the spawned ones, at most 1024
        {"game 1025\nend 1s\n", "t.scn:1: game 1025 is more than the 1024 threads the simulator starts"},
        {"game 4294967295\nend 1s\n", "t.scn:1: game 4294967295 is more than the 1024 threads the simulator starts"},
        {"game 1022\nat 0s spawn a\nat 0s spawn b\nat 1s spawn c\nend 1s\n",
         "t.scn:4: this spawn starts thread 1025 of the game's and the spawned ones, more than the 1024 the simulator starts"},
        {"at 0s spawn a\nat 0s spawn b\ngame 1023\nend 1s\n",
         "t.scn:2: this spawn starts thread 1025 of the game's and the spawned ones, more than the 1024 the simulator starts"},
        {"display off\nend 1s\n", "t.scn:1: display takes only 'none', not 'off'"},
        {"disc maybe\nend 1s\n", "t.scn:1: disc takes yes or no, not 'maybe'"},
        // config
        {"config 0 12 1\nend 1s\n", "t.scn:1: config width 12 is not 8, 16 or 32"},
        {"config 344 8 1\nend 1s\n", "t.scn:1: config offset 344 is out of range (0 to 343)"},
        {"config 341 32 1\nend 1s\n", "t.scn:1: config field of 4 bytes at 341 ends past the record's 344 bytes"},
        {"config 0 8 256\nend 1s\n", "t.scn:1: config value 256 does not fit 8 bits"},
        {"config 0 16 0x10000\nend 1s\n", "t.scn:1: config value 0x10000 does not fit 16 bits"},
        {"config 0 32 0x100000000\nend 1s\n", "t.scn:1: config value 0x100000000 does not fit 32 bits"},
        {"config 0 32\nend 1s\n", "t.scn:1: too few arguments; usage: config OFFSET WIDTH VALUE"},
        // paths
        {"file /ISO/a.iso\nend 1s\n", "t.scn:1: '/ISO/a.iso' is not a memory stick path (ms0:/...)"},
        {"mount ms0:ISO/a.iso\nend 1s\n", "t.scn:1: 'ms0:ISO/a.iso' is not a memory stick path (ms0:/...)"},
        {"file ms0:/ISO/../../etc/passwd\nend 1s\n", "t.scn:1: path 'ms0:/ISO/../../etc/passwd' has a '..' component"},
        {"dir ms0:/./x\nend 1s\n", "t.scn:1: path 'ms0:/./x' has a '.' component"},
        {"link ms0:/ISO//a\nend 1s\n", "t.scn:1: path 'ms0:/ISO//a' has an empty name"},
        {"file ms0:/ISO/\nend 1s\n", "t.scn:1: path 'ms0:/ISO/' has an empty name"},
        {"dir ms0:/\nend 1s\n", "t.scn:1: path 'ms0:/' names the stick's root"},
        {"module ms0:/a/../x.prx\nend 1s\n", "t.scn:1: path 'ms0:/a/../x.prx' has a '..' component"},
        {"path a\\x00b\nend 1s\n", "t.scn:1: path text holds a NUL byte"},
        // the stick's entries
        {"file ms0:/ISO/a.iso\nlink ms0:/iso/A.ISO\nend 1s\n", "t.scn:2: 'ms0:/iso/A.ISO' is already declared on line 1"},
        {"file ms0:/ISO\nfile ms0:/iso/a.iso\nend 1s\n", "t.scn:2: 'ms0:/iso/a.iso' lies inside the file of line 1"},
        {"dir ms0:/a/b/c\nlink ms0:/A/b\nend 1s\n", "t.scn:2: 'ms0:/A/b' cannot be a link: line 1 puts an entry inside it"},
        {"dir ms0:/a/b\nfile ms0:/a/c\nfile ms0:/A\nend 1s\n", "t.scn:3: 'ms0:/A' cannot be a file: line 1 puts an entry inside it"},
        {"file ms0:/a/b\ndir ms0:/a/B/c/d\nend 1s\n", "t.scn:2: 'ms0:/a/B/c/d' lies inside the file of line 1"},
        {"dir ms0:/a\ndir ms0:/A/\nend 1s\n", "t.scn:2: 'ms0:/A' is already declared on line 1"},
        {"file ms0:/seplugins/QUILLOMARET.INI\nini x\nend 1s\n", "t.scn:2: 'ms0:/seplugins/quillomaret.ini' is already declared on line 1"},
        {"dir ms0:/seplugins/quillomaret.ini/x\nini x\nend 1s\n", "t.scn:2: 'ms0:/seplugins/quillomaret.ini' cannot be an ini file: line 1 puts an entry inside it"},
        {"file ms0:/seplugins\nini x\nend 1s\n", "t.scn:2: 'ms0:/seplugins/quillomaret.ini' lies inside the file of line 1"},
        {"ini x\nmodule none\nend 1s\n", "t.scn:1: ini has no module directory to live in: module is none on line 2"},
        // files
        {"file ms0:/a label " + std::string(33, 'A') + "\nend 1s\n", "t.scn:1: label '" + std::string(33, 'A') + "' is longer than 32 characters"},
        {"file ms0:/a label \x7f\nend 1s\n", "t.scn:1: label '\\x7f' holds a character outside printable ASCII"},
        {"file ms0:/a label A label B\nend 1s\n", "t.scn:1: 'label' is given twice"},
        {"file ms0:/a size 1 size 2\nend 1s\n", "t.scn:1: 'size' is given twice"},
        {"file ms0:/a label A size 43007\nend 1s\n", "t.scn:1: size 43007 is smaller than an image (43008 bytes)"},
        {"file ms0:/a size 9223372036854775808\nend 1s\n", "t.scn:1: size 9223372036854775808 is out of range (0 to 9223372036854775807)"},
        // ini escapes
        {"ini a\\qb\nend 1s\n", "t.scn:1: bad escape '\\q' (known: \\n \\r \\t \\\\ \\xHH)"},
        {"ini \\x4g\nend 1s\n", "t.scn:1: bad escape '\\x4g' (known: \\n \\r \\t \\\\ \\xHH)"},
        {"ini ab\\x4\nend 1s\n", "t.scn:1: bad escape '\\x4' (known: \\n \\r \\t \\\\ \\xHH)"},
        {"ini ab\\\nend 1s\n", "t.scn:1: text ends in a lone '\\'"},
        // timeline
        {"end 1s\nat 1s\n", "t.scn:2: too few arguments; usage: at TIME hold|release|press|shot|stop|disc|power|spawn|fail|heal|expect ..."},
        {"end 1s\nat 1s jump\n", "t.scn:2: unknown event 'jump'"},
        {"end 1s\nat soon stop\n", "t.scn:2: bad time 'soon': an integer with us, ms or s"},
        {"at 2s stop\nend 1s\n", "t.scn:1: event at 2s comes after the end at 1s"},
        {"at 1s press L\nend 1050ms\n", "t.scn:1: the release of this press at 1100ms comes after the end at 1050ms"},
        {"at 4294967295s press L\nend 4294967295s\n", "t.scn:1: the release of this press lies past the largest time, 4294967295s"},
        {"end 1s\nat 0s hold\n", "t.scn:2: too few arguments; usage: at TIME hold BUTTON..."},
        {"end 1s\nat 0s hold L2\n", "t.scn:2: unknown button 'L2'"},
        {"end 1s\nat 0s hold disc\n", "t.scn:2: 'disc' is not a button: the disc changes with 'disc yes|no'"},
        {"end 1s\nat 0s release PSP_CTRL_DISC\n", "t.scn:2: 'PSP_CTRL_DISC' is not a button: the disc changes with 'disc yes|no'"},
        {"end 1s\nat 0s press for 1s\n", "t.scn:2: too few arguments; usage: at TIME press BUTTON... [for TIME]"},
        {"end 1s\nat 0s press L for\n", "t.scn:2: too few arguments; usage: at TIME press BUTTON... [for TIME]"},
        {"end 1s\nat 0s press L for 1s R\n", "t.scn:2: unexpected 'R'; usage: at TIME press BUTTON... [for TIME]"},
        {"end 1s\nat 0s press L for 0ms\n", "t.scn:2: a press for 0s is never seen"},
        {"end 1s\nat 0s shot\n", "t.scn:2: too few arguments; usage: at TIME shot FILE.png"},
        {"end 1s\nat 0s shot /tmp/x.png\n", "t.scn:2: shot file '/tmp/x.png' must be a relative name without '.', '..' or empty names"},
        {"end 1s\nat 0s shot ../x.png\n", "t.scn:2: shot file '../x.png' must be a relative name without '.', '..' or empty names"},
        {"end 1s\nat 0s shot a//x.png\n", "t.scn:2: shot file 'a//x.png' must be a relative name without '.', '..' or empty names"},
        {"end 1s\nat 0s shot menu.txt\n", "t.scn:2: shot file 'menu.txt' is a PNG picture: its name must end in .png"},
        {"end 1s\nat 0s shot menu.png.raw\n", "t.scn:2: shot file 'menu.png.raw' is a PNG picture: its name must end in .png"},
        {"end 1s\nat 0s shot a.png\nat 1s shot a.png\n", "t.scn:3: shot file 'a.png' is already written on line 2"},
        {"end 1s\nat 0s stop now\n", "t.scn:2: unexpected 'now'; usage: at TIME stop"},
        {"end 1s\nat 0s disc\n", "t.scn:2: too few arguments; usage: at TIME disc yes|no"},
        {"end 1s\nat 0s spawn\n", "t.scn:2: too few arguments; usage: at TIME spawn NAME"},
        {"end 1s\nat 0s heal sceIoOpen sceIoRead\n", "t.scn:2: unexpected 'sceIoRead'; usage: at TIME heal OPERATION"},
        // fail
        {"fail\nend 1s\n", "t.scn:1: too few arguments; usage: fail OPERATION [VALUE] [call N]"},
        {"fail sceIoopen\nend 1s\n", "t.scn:1: unknown operation 'sceIoopen'; did you mean sceIoOpen?"},
        {"end 1s\nat 0s heal printf\n", "t.scn:2: unknown operation 'printf'"},
        {"fail sceIoOpen call 0\nend 1s\n", "t.scn:1: call number must be 1 or more"},
        {"fail sceIoOpen call\nend 1s\n", "t.scn:1: too few arguments; usage: fail OPERATION [VALUE] [call N]"},
        {"fail sceIoOpen 1 2\nend 1s\n", "t.scn:1: unexpected '2'; usage: fail OPERATION [VALUE] [call N]"},
        {"fail sceIoOpen 4294967296\nend 1s\n", "t.scn:1: value 4294967296 is out of range (0 to 4294967295)"},
        {"fail sceIoOpen -2147483649\nend 1s\n", "t.scn:1: value -2147483649 does not fit 32 bits"},
        {"fail sceIoOpen -0x1\nend 1s\n", "t.scn:1: bad value '-0x1': decimal, negative decimal or 0x hex"},
        {"fail sceKernelDcacheWritebackAll 1\nend 1s\n", "t.scn:1: sceKernelDcacheWritebackAll returns nothing and takes no value"},
        // expect
        {"end 1s\nexpect\n", "t.scn:2: too few arguments; usage: expect disc|menu|thread|game|alarm|drive|shot|seen|unseen ..."},
        {"end 1s\nexpect mounted ms0:/a\n", "t.scn:2: unknown expectation 'mounted' (known: disc, menu, thread, game, alarm, drive, shot, seen, unseen)"},
        {"end 1s\nexpect disc a.iso\n", "t.scn:2: 'a.iso' is not a memory stick path (ms0:/...)"},
        {"end 1s\nexpect disc ms0:/a ms0:/b\n", "t.scn:2: unexpected 'ms0:/b'; usage: expect disc PATH|none"},
        {"end 1s\nat 0s expect menu shown\n", "t.scn:2: menu is open or closed, not 'shown'"},
        {"end 1s\nexpect thread QUILLOMARET\n", "t.scn:2: too few arguments; usage: expect thread NAME STATE"},
        {"end 1s\nexpect game sleeping\n", "t.scn:2: unknown thread state 'sleeping' (known: running, ready, waiting, suspended, dormant, ended)"},
        {"end 1s\nexpect alarm -1\n", "t.scn:2: bad alarm '-1': decimal or 0x hex"},
        {"end 1s\nexpect shot a.png within 3\n", "t.scn:2: unexpected 'within'; usage: expect shot FILE.png [differ N]"},
        {"end 1s\nexpect shot a.png differ\n", "t.scn:2: too few arguments; usage: expect shot FILE.png [differ N]"},
        {"end 1s\nexpect seen sceIoopen\n", "t.scn:2: unknown operation or trace event 'sceIoopen'; did you mean sceIoOpen?"},
        {"end 1s\nexpect seen sceIoClose 3 4\n", "t.scn:2: sceIoClose takes 1 argument"},
        {"end 1s\nexpect unseen sceIoOpen ret=0 ms0:/a\n", "t.scn:2: argument 'ms0:/a' after a MEMBER=VALUE; the arguments come first"},
        {"end 1s\nexpect seen sleep 5\n", "t.scn:2: the event 'sleep' has members, not arguments: MEMBER=VALUE"},
        {"end 1s\nat 2s expect menu open\n", "t.scn:2: event at 2s comes after the end at 1s"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

// A word one letter off a known one is told with the word meant; a byte a terminal would not show
// as it is (a control byte, a byte-order mark past the file's start) is quoted as \xHH; the
// file itself may start with a byte-order mark.
TEST(Scenario, MistakesAreToldWithTheWordMeantAndTheirBytesQuoted) {
    const std::pair<std::string, std::string> cases[] = {
        {"dri ms0:/ISO\nend 1s\n", "t.scn:1: unknown directive 'dri'; did you mean dir?"},
        {"end 1s\nmonut ms0:/a\n", "t.scn:2: unknown directive 'monut'; did you mean mount?"},
        {"end 1s\nat 1s pres L\n", "t.scn:2: unknown event 'pres'; did you mean press?"},
        {"end 1s\nat 1s shoot a.png\n", "t.scn:2: unknown event 'shoot'; did you mean shot?"},
        {"end 1s\nexpect mneu open\n", "t.scn:2: unknown expectation 'mneu'; did you mean menu?"},
        {"end 1s\nat 0s hold circel\n", "t.scn:2: unknown button 'circel'; did you mean CIRCLE?"},
        // Two letters off, or off a name of two letters, is told without a guess.
        {"end 1s\nflie ms0:/a x\n", "t.scn:2: unknown directive 'flie'; did you mean file?"},
        {"end 1s\nfiel2 ms0:/a\n", "t.scn:2: unknown directive 'fiel2'"},
        {"end 1s\na 1s stop\n", "t.scn:2: unknown directive 'a'"},
        {"end 1s\n\x1b[2Jdir ms0:/a\n", "t.scn:2: unknown directive '\\x1b[2Jdir'"},
        {"end 1s\n\xef\xbb\xbf" "dir ms0:/a\n", "t.scn:2: unknown directive '\\xef\\xbb\\xbfdir'"},
        {"end 1s\nmount a\\b\x01\n", "t.scn:2: 'a\\\\b\\x01' is not a memory stick path (ms0:/...)"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;

    const Scenario s = parse_ok("\xef\xbb\xbf" "dir ms0:/ISO/\nend 1s\n");
    ASSERT_EQ(s.dirs.size(), 1u);
    EXPECT_EQ(s.dirs[0].path, "ms0:/ISO");
    EXPECT_EQ(s.dirs[0].line, 1);
}

// The example of the language's documentation, demo/switch.scn, which the page quotes whole.
TEST(Scenario, DocumentedExampleParses) {
    std::ifstream file(QM_SCENARIO_EXAMPLE);
    ASSERT_TRUE(file) << QM_SCENARIO_EXAMPLE;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Scenario s = parse_ok(text);
    EXPECT_EQ(s.files.size(), 3u);
    EXPECT_EQ(s.mount, "ms0:/ISO/alpha.iso");
    EXPECT_EQ(s.ini, "PSP_CTRL_START|PSP_CTRL_SELECT\n");
    EXPECT_EQ(s.config[0], 0x5C);
    EXPECT_EQ(s.config[4], 1);
    ASSERT_EQ(s.fails.size(), 1u);
    EXPECT_EQ(s.fails[0].call, 2u);
    EXPECT_EQ(s.timeline.size(), 10u);
    EXPECT_EQ(s.end, 10000000u);
}

TEST(Scenario, RefusedScenarioLeavesTheRecordAlone) {
    Scenario s;
    s.clock = 77;
    std::string error;
    EXPECT_FALSE(sim::parse_scenario("clock 5\nbogus\nend 1s\n", "t.scn", s, error));
    EXPECT_EQ(s.clock, 77u);
}

TEST(Scenario, LoadReadsTheFileUnderItsName) {
    char file[] = "/tmp/qm-scenario-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    const std::string text = "clock 5\nend 1s\nwhat\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Scenario s;
    std::string error;
    EXPECT_FALSE(sim::load_scenario(file, s, error));
    EXPECT_EQ(error, std::string(file) + ":3: unknown directive 'what'");
    unlink(file);
    EXPECT_FALSE(sim::load_scenario(file, s, error));
    EXPECT_EQ(error, std::string(file) + ": cannot read: No such file or directory");
}

} // namespace
