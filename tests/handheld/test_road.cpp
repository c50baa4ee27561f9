// The plug-in on the simulated handheld: the whole road of a hotkey press, from the watcher's
// sample to the restored wake alarm, in every UMD mode, read from the trace; what is frozen
// and what never is; the watcher's pacing; and start-up and stop as the loader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"
#include "tests/handheld/scenario_boot.h"

namespace {

using Json = sim::JsonLine;
using Calls = std::vector<std::string>;

constexpr const char* kWatcher = "QUILLOMARET";

// Three images in ms0:/ISO/ beside a text file and a directory, the first one served, the
// wake alarm at 77; the hotkey is held for 300 ms from 1 s.
const std::string kStick =
    "dir ms0:/ISO/\n"
    "file ms0:/ISO/a.iso label DISC_A\n"
    "file ms0:/ISO/b.iso label DISC_B\n"
    "file ms0:/ISO/c.iso label DISC_C\n"
    "file ms0:/ISO/notes.txt\n"
    "dir ms0:/ISO/saves\n"
    "mount ms0:/ISO/a.iso\n"
    "alarm 77\n"
    "clock 1000\n"
    "at 1s press L R NOTE for 300ms\n";

struct Boot : ScenarioBoot {
    explicit Boot(const std::string& text) : ScenarioBoot(text, "road.scn") {}

    std::vector<const Json*> calls_of(const std::string& thread) const {
        std::vector<const Json*> out;
        for (const Json& j : lines)
            if (j.value("thread", "") == thread && j.contains("call"))
                out.push_back(&j);
        return out;
    }
    const Json& end() const { return lines.back(); }
    std::vector<int> game() { return run->devices().game.thread_ids(); }
    template <class T> T symbol(const char* name) {
        return *static_cast<T*>(run->handheld().module().symbol(name));
    }

};

std::string name_of(const Json& call) { return call.at("call").get<std::string>(); }

std::string args_of(const Json& call) {
    std::string out;
    for (const Json& a : call.at("args")) {
        if (!out.empty()) out += ',';
        out += a.is_string() ? sim::json_bytes(a) : a.dump();
    }
    return out;
}

// The watcher's road in words: every call, but the button reads, the drawing inside a pass,
// the listing's single reads and the idle watcher's sleeps; a run of suspends is "freeze",
// of resumes "thaw", of drawn passes "draw".
Calls road(const Boot& b) {
    Calls out;
    for (const Json* c : b.calls_of(kWatcher)) {
        const std::string op = name_of(*c);
        std::string word;
        if (op == "sceCtrlPeekBufferPositive" || op == "sceDisplayWaitVblankStart" ||
            op == "sceDisplayGetMode" || op == "sceDisplayGetFrameBuf" ||
            op == "sceKernelGetThreadId" || op == "sceKernelGetThreadmanIdList" ||
            op == "sceIoDread" || (op == "sceKernelDelayThread" && args_of(*c) == "50000"))
            continue;
        if (op == "sceKernelSuspendThread") word = "freeze";
        else if (op == "sceKernelResumeThread") word = "thaw";
        else if (op == "sceKernelDcacheWritebackAll") word = "draw";
        else if (op == "sceIoDclose" || op == "sceSysconReadAlarm" || op == "sceSysconReadClock") word = op;
        else word = op + "(" + args_of(*c) + ")";
        if (!out.empty() && out.back() == word && (word == "freeze" || word == "thaw" || word == "draw"))
            continue;
        out.push_back(word);
    }
    return out;
}

Calls concat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Calls kOpening = {"sceIoOpen(ms0:/seplugins/quillomaret.ini,1,511)", "sceSysconReadAlarm",
                        "extension_get_image_path()", "sceIoDopen(ms0:/ISO/)", "sceIoDclose",
                        "freeze", "draw"};
const Calls kClosing = {"draw", "thaw", "sceKernelDelayThread(3000000)", "sceSysconWriteAlarm(77)"};
const std::string kRequest = ",31686848,[0,0,33554431,0,2048,0,0,0],32,*,4096)";

std::string mode_config(std::int64_t mode) {
    return "config 28 32 " + std::to_string(static_cast<std::uint32_t>(mode)) + "\n";
}

// A switch in each UMD mode, and with a mode outside them, which switches nothing; one test a
// mode, as each boots the handheld twice over with the module image.
struct ModeSwitch {
    std::int64_t mode;
    Calls act;
    const char* served; // at the end; "" for nothing
    const char* path;
};

void PrintTo(const ModeSwitch& c, std::ostream* out) { *out << "mode " << c.mode; }

class HotkeyRoadSwitch : public testing::TestWithParam<ModeSwitch> {};

TEST_P(HotkeyRoadSwitch, FollowsItsMode) {
    const ModeSwitch& c = GetParam();
    Boot b(kStick + mode_config(c.mode) + "at 2s press RIGHT\nat 2500ms press CIRCLE\nend 10s\n");
    const Calls expected = concat({kOpening,
                                   {"thaw", "sctrlSEUmountUmd()", "sctrlSESetDiscOut(1)", "sceUmdSetDriveStatus(1)"},
                                   c.act, {"freeze"}, kClosing});
    EXPECT_EQ(road(b), expected);
    const Json& mounted = b.end().at("mounted");
    EXPECT_EQ(mounted.is_null() ? "" : sim::json_bytes(mounted), c.served);
    EXPECT_EQ(sim::json_bytes(b.end().at("path")), c.path);
    EXPECT_EQ(b.end().at("alarm").get<std::int64_t>(), 77);
    EXPECT_TRUE(b.end().at("suspended").empty());
}

const std::string kSetB = "extension_set_image_path(ms0:/ISO/B.ISO)";

INSTANTIATE_TEST_SUITE_P(
    EveryModeAndOutsideThem, HotkeyRoadSwitch,
    testing::Values(
        ModeSwitch{0, {"sctrlSEMountUmdFromFile(ms0:/ISO/B.ISO,0,0)", kSetB}, "ms0:/ISO/B.ISO", "ms0:/ISO/B.ISO"},
        ModeSwitch{1, {"sctrlSEMountUmdFromFile(ms0:/ISO/B.ISO,1,1)", kSetB}, "ms0:/ISO/B.ISO", "ms0:/ISO/B.ISO"},
        ModeSwitch{2, {kSetB, "sceIoDevctl(UMD:" + kRequest}, "ms0:/ISO/B.ISO", "ms0:/ISO/B.ISO"},
        ModeSwitch{3, {kSetB, "sceSysconReadClock", "sceSysconWriteAlarm(1004)", "scePowerRequestSuspend()"},
                   "ms0:/ISO/B.ISO", "ms0:/ISO/B.ISO"},
        ModeSwitch{4, {kSetB, "sceIoDevctl(umd:" + kRequest}, "ms0:/ISO/B.ISO", "ms0:/ISO/B.ISO"},
        ModeSwitch{5, {}, "", "ms0:/ISO/a.iso"}, ModeSwitch{-1, {}, "", "ms0:/ISO/a.iso"}),
    [](const auto& c) {
        const std::int64_t mode = c.param.mode;
        return mode < 0 ? "modeMinus" + std::to_string(-mode) : "mode" + std::to_string(mode);
    });

TEST(HotkeyRoad, CrossAndTheMountedNameInOtherCaseCloseWithoutASwitch) {
    struct Case {
        const char* what;
        std::string stick;
        std::string buttons;
    } cases[] = {
        {"CROSS after a step", kStick, "at 2s press RIGHT\nat 2500ms press CROSS\n"},
        {"CIRCLE on the mounted name",
         "dir ms0:/ISO/\nfile ms0:/ISO/A.ISO label DISC_A\nfile ms0:/ISO/b.iso label DISC_B\n"
         "mount ms0:/ISO/a.iso\nalarm 77\nat 1s press L R NOTE for 300ms\n",
         "at 2500ms press CIRCLE\n"},
    };
    for (const Case& c : cases) {
        Boot b(c.stick + c.buttons + "end 8s\n");
        EXPECT_EQ(road(b), concat({kOpening, {"thaw", "sceKernelDelayThread(3000000)",
                                              "sceSysconWriteAlarm(77)"}}))
            << c.what;
        EXPECT_EQ(sim::json_bytes(b.end().at("mounted")), "ms0:/ISO/a.iso") << c.what;
    }
}

TEST(HotkeyRoad, OnlyTheGamesThreadsAreEverFrozenAndAllRunAgain) {
    Boot b(kStick + mode_config(0) + "at 1100ms spawn Later\n"
           "at 2s press RIGHT\nat 2500ms press CIRCLE\nend 8s\n");
    // The loader's snapshot comes first, before the extension's record is read.
    std::vector<const Json*> module_calls;
    for (const Json& j : b.lines)
        if (j.contains("call")) module_calls.push_back(&j);
    ASSERT_GE(module_calls.size(), 4u);
    EXPECT_EQ(name_of(*module_calls[0]), "sceKernelGetThreadmanIdList");
    EXPECT_EQ(name_of(*module_calls[1]), "sctrlSEGetConfig");
    EXPECT_EQ(name_of(*module_calls[2]), "sceKernelCreateThread");
    std::set<std::int64_t> snapshot;
    for (const Json& id : module_calls[0]->at("out").at("ids"))
        snapshot.insert(id.get<std::int64_t>());

    std::int64_t watcher = -1;
    std::set<std::int64_t> suspended, resumed;
    for (const Json* c : b.calls_of(kWatcher)) {
        watcher = c->at("tid").get<std::int64_t>();
        const std::string op = name_of(*c);
        if (op == "sceKernelSuspendThread") suspended.insert(c->at("args")[0].get<std::int64_t>());
        if (op == "sceKernelResumeThread") resumed.insert(c->at("args")[0].get<std::int64_t>());
    }
    // The game's threads and the thread started later, never the snapshot or the watcher.
    const std::vector<int> game = b.game();
    std::set<std::int64_t> later(game.begin(), game.end());
    for (const Json& j : b.lines)
        if (j.value("event", "") == "thread" && j.at("name") == "Later")
            later.insert(j.at("tid").get<std::int64_t>());
    EXPECT_EQ(later.size(), 4u);
    EXPECT_EQ(suspended, later);
    EXPECT_EQ(resumed, later);
    EXPECT_EQ(snapshot.count(watcher), 0u);
    for (std::int64_t id : later) EXPECT_EQ(snapshot.count(id), 0u) << id;
    EXPECT_TRUE(b.end().at("suspended").empty());
}

TEST(Pacing, OneSamplePerSleepAndEveryPassBetweenVblankAndWriteBack) {
    Boot b(kStick + "ini PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER|PSP_CTRL_NOTE\\n\n"
                    "at 2s press CROSS\nend 6s\n");
    const auto calls = b.calls_of(kWatcher);
    // The hotkey file: one read of at most 256 bytes.
    int reads = 0;
    for (const Json* c : calls)
        if (name_of(*c) == "sceIoRead") {
            ++reads;
            EXPECT_EQ(c->at("args")[2].get<std::int64_t>(), 256);
        }
    EXPECT_EQ(reads, 1);

    // Idle: each 50 ms sleep is followed by one sample, and the sleeps follow each other.
    std::size_t i = 0;
    while (name_of(*calls[i]) != "sceKernelDelayThread") ++i;
    int samples = 0;
    std::int64_t last_sleep = -1;
    for (; name_of(*calls[i]) == "sceKernelDelayThread" && args_of(*calls[i]) == "50000"; i += 2) {
        ASSERT_EQ(name_of(*calls[i + 1]), "sceCtrlPeekBufferPositive");
        const std::int64_t t = calls[i]->at("t").get<std::int64_t>();
        if (last_sleep >= 0) {
            // The sleep, two calls, and at most a few calls' worth of a timeline event.
            EXPECT_GE(t - last_sleep, 50020) << t;
            EXPECT_LE(t - last_sleep, 50100) << t;
            EXPECT_FALSE(calls[i - 1]->contains("repeat")) << t; // one sample, not a run
        }
        last_sleep = t;
        ++samples;
    }
    EXPECT_GE(samples, 19); // the first second
    // Inside the menu: a pass reads the buttons, waits for the vertical blank, draws, writes
    // the cache back, and nothing comes between the write-back and the next pass's read.
    bool in_pass = false;
    int passes = 0;
    for (; i < calls.size(); ++i) {
        const std::string op = name_of(*calls[i]);
        if (op == "sceDisplayWaitVblankStart") {
            EXPECT_FALSE(in_pass);
            EXPECT_EQ(name_of(*calls[i - 1]), "sceCtrlPeekBufferPositive");
            in_pass = true;
        } else if (op == "sceKernelDcacheWritebackAll") {
            EXPECT_TRUE(in_pass);
            in_pass = false;
            ++passes;
            const std::string next = name_of(*calls[i + 1]);
            EXPECT_TRUE(next == "sceCtrlPeekBufferPositive" || next == "sceKernelGetThreadId") << next;
        } else if (op == "sceDisplayGetFrameBuf" || op == "sceDisplayGetMode") {
            EXPECT_TRUE(in_pass);
        }
    }
    EXPECT_GE(passes, 40); // about one a frame from 1.3 s to 2 s
}

TEST(HotkeyRoad, NothingHappensUntilTheHotkeyIsLetGo) {
    Boot b(kStick + "at 2s press CROSS\nend 6s\n");
    std::int64_t seen = -1, alarm_read = -1;
    for (const Json* c : b.calls_of(kWatcher)) {
        const std::string op = name_of(*c);
        if (seen < 0 && op == "sceCtrlPeekBufferPositive" && (c->at("out").get<std::int64_t>() & 0x800300) == 0x800300)
            seen = c->at("t").get<std::int64_t>();
        if (alarm_read < 0 && op == "sceSysconReadAlarm") alarm_read = c->at("t").get<std::int64_t>();
    }
    EXPECT_GE(seen, 1000000);
    EXPECT_LT(seen, 1000000 + 50100); // within one poll of the press
    EXPECT_GE(alarm_read, 1300000);   // the menu waited for the release
}

struct StartCase {
    const char* what;
    std::string setup;
    std::int32_t umd_mode;
};

TEST(ModuleStart, ModeFromTheExtensionsRecord) {
    const StartCase cases[] = {
        {"zero record", "", 0},
        {"below both thresholds", "config 0 32 0x47454557\nconfig 28 32 3\n", 3},
        {"first threshold: plus one", "config 0 32 0x47454558\nconfig 28 32 0\n", 1},
        {"second threshold: 16-bit field", "config 0 32 0x4745455B\nconfig 4 16 0xFFFF\nconfig 28 32 3\n", 0},
        {"top bit set counts as low", "config 0 32 0x80000000\nconfig 4 16 1\nconfig 28 32 2\n", 2},
    };
    for (const StartCase& c : cases) {
        Boot b(kStick + c.setup + "end 1500ms\n");
        EXPECT_EQ(b.symbol<std::int32_t>("umd_mode"), c.umd_mode) << c.what;
    }
}

TEST(Watcher, StopBeforeTheLoopTakesNoSample) {
    // The stop comes as the boot ends, before the watcher has had its first turn.
    Boot b(kStick + "at 0us stop\nend 2s\n");
    for (const Json* c : b.calls_of(kWatcher)) {
        EXPECT_NE(name_of(*c), "sceCtrlPeekBufferPositive");
    }
    EXPECT_EQ(b.symbol<std::int32_t>("stop_flag"), 1);
}

// The project's scenarios that check themselves (tests/scenarios/, which `quillomaret-sim check`
// runs): every expectation of each holds, on the module image as on the shared object.
TEST(Scenarios, EveryOneHoldsItsExpectations) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QM_SCENARIOS))
        if (entry.path().extension() == ".scn") files.push_back(entry.path().string());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ScenarioBoot b(text, file.c_str());
        const auto& outcomes = b.run->devices().expectations.outcomes();
        EXPECT_FALSE(outcomes.empty()) << file;
        for (const sim::ExpectOutcome& o : outcomes) EXPECT_TRUE(o.ok) << o.message(file);
    }
}

} // namespace
