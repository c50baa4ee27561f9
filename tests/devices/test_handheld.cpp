// The devices on a booted handheld, through the device tests' own module: what the plug-in
// relies on from each, the timeline, the game, the end event, and failures on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/devices/iso9660.h"
#include "sim/trace/json_read.h"
#include "tests/devices/stick_folder.h"

namespace {

using Json = sim::JsonLine;
using sim::Scenario;
using sim::ScenarioEvent;
using sim::ScenarioEventKind;
using sim::Time;

constexpr Time ms = 1000, s = 1000000;

ScenarioEvent at(Time t, ScenarioEventKind kind, std::uint32_t buttons = 0, std::string text = {}) {
    ScenarioEvent e;
    e.time = t;
    e.kind = kind;
    e.buttons = buttons;
    e.text = std::move(text);
    return e;
}

ScenarioEvent fail_at(Time t, std::string op, std::uint32_t value = sim::ScenarioDefaultFailValue,
                      std::uint32_t call = 0) {
    ScenarioEvent e = at(t, ScenarioEventKind::fail);
    e.fail.operation = std::move(op);
    e.fail.value = value;
    e.fail.call = call;
    return e;
}

// Two discs in ms0:/ISO, the first mounted.
Scenario two_discs(const std::string& behaviour, Time end) {
    Scenario sc;
    sc.module = "ms0:/fixture/" + behaviour;
    sc.files.push_back({"ms0:/ISO/a.iso", std::string("DISC_A"), std::nullopt, 1});
    sc.files.push_back({"ms0:/ISO/b.iso", std::string("DISC_B"), std::nullopt, 2});
    sc.mount = "ms0:/ISO/a.iso";
    sc.end = end;
    return sc;
}

struct Booted {
    explicit Booted(const Scenario& sc, std::optional<std::string> shots = std::nullopt, bool raw = false) {
        sim::RunOptions o;
        o.name = "test.scn";
        o.module_file = DEVICE_MODULE;
        o.shots = std::move(shots);
        o.raw = raw;
        run = std::make_unique<sim::ScenarioRun>(sc, o);
        status = run->boot(error);
        if (status == sim::ScenarioRun::Status::ok) run->run();
    }
    std::vector<Json> lines() const {
        std::vector<Json> out;
        for (const std::string& l : run->handheld().trace().lines()) out.push_back(Json::parse(l));
        return out;
    }
    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> out;
        for (Json& j : lines())
            if (j.value("event", "") == kind) out.push_back(j);
        return out;
    }
    std::vector<Json> calls(const std::string& op) const {
        std::vector<Json> out;
        for (Json& j : lines())
            if (j.value("call", "") == op) out.push_back(j);
        return out;
    }
    std::vector<unsigned> log() {
        int n = *static_cast<int*>(run->handheld().module().symbol("fixture_log_len"));
        auto* l = static_cast<unsigned*>(run->handheld().module().symbol("fixture_log"));
        return std::vector<unsigned>(l, l + n);
    }
    int symbol_int(const char* name) { return *static_cast<int*>(run->handheld().module().symbol(name)); }
    sim::Devices& devices() { return run->devices(); }

    std::unique_ptr<sim::ScenarioRun> run;
    sim::ScenarioRun::Status status;
    std::string error;
};

Time t_of(const Json& j) { return static_cast<Time>(j.at("t").get<std::int64_t>()); }

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Buttons, FollowTheTimelineAndTheDiscBit) {
    Scenario sc = two_discs("watch", 1 * s);
    sc.game = 0;
    sc.timeline = {at(100 * ms, ScenarioEventKind::hold, PSP_CTRL_LTRIGGER),
                   at(300 * ms, ScenarioEventKind::hold, PSP_CTRL_CIRCLE),
                   at(400 * ms, ScenarioEventKind::release, PSP_CTRL_CIRCLE),
                   at(600 * ms, ScenarioEventKind::release, sim::ScenarioAllButtons)};
    ScenarioEvent out = at(700 * ms, ScenarioEventKind::disc);
    out.disc = false;
    ScenarioEvent in = at(800 * ms, ScenarioEventKind::disc);
    in.disc = true;
    sc.timeline.push_back(out);
    sc.timeline.push_back(in);
    Booted r(sc);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;

    const unsigned D = PSP_CTRL_DISC, L = PSP_CTRL_LTRIGGER, O = PSP_CTRL_CIRCLE;
    std::vector<unsigned> words, stamps;
    auto log = r.log();
    for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
        stamps.push_back(log[i]);
        words.push_back(log[i + 1]);
    }
    EXPECT_EQ(words, (std::vector<unsigned>{D, D | L, D | L | O, D | L, D, 0, D}));
    Time event_times[] = {0, 100 * ms, 300 * ms, 400 * ms, 600 * ms, 700 * ms, 800 * ms};
    for (std::size_t i = 1; i < stamps.size() && i < 7; ++i) {
        EXPECT_GE(stamps[i], event_times[i]) << i;
        EXPECT_LT(stamps[i], event_times[i] + 50 * ms + 100) << "seen at the next sample " << i;
    }

    // Each change is an event at its exact time (nothing else runs then), with the word a peek
    // reports.
    auto ev = r.events("buttons");
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(t_of(ev[0]), 100 * ms);
    EXPECT_EQ(ev[0].at("held").get<std::int64_t>(), D | L);
    EXPECT_EQ(ev[4].at("held").get<std::int64_t>(), 0);
    EXPECT_EQ(t_of(ev[5]), 800 * ms);

    // A peek never waits: the delay after it starts one call later.
    std::vector<Json> all = r.lines();
    int peeks = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].value("call", "") != "sceCtrlPeekBufferPositive") continue;
        ++peeks;
        std::size_t j = i + 1;
        while (j < all.size() && !all[j].contains("call")) ++j;
        if (j == all.size()) continue; // the last delay outlasts the run
        EXPECT_EQ(all[j].at("call").get<std::string>(), "sceKernelDelayThread");
        EXPECT_EQ(t_of(all[j]), t_of(all[i]) + 10);
    }
    EXPECT_EQ(peeks, 20);
}

TEST(Display, VerticalBlankTimingAndTheDataCache) {
    StickFolder shots;
    Scenario sc = two_discs("draw", 200 * ms);
    sc.game = 0;
    const Time vblank = sim::kVblankPeriod;
    // Frame 3 is drawn but never written back: the display still shows frame 2 until frame 4.
    sc.timeline = {at(3 * vblank + 5 * ms, ScenarioEventKind::shot, 0, "three.png"),
                   at(4 * vblank + 5 * ms, ScenarioEventKind::shot, 0, "sub/four.png")};
    Booted r(sc, shots.path(), true);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;

    auto stamps = r.log();
    ASSERT_EQ(stamps.size(), 6u);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], (i + 1) * vblank + 10) << "returns at the start of vertical blank " << i + 1;

    auto three = file_bytes(shots.path() + "/three.png.raw");
    auto four = file_bytes(shots.path() + "/sub/four.png.raw");
    ASSERT_EQ(three.size(), 512u * 272 * 4);
    EXPECT_EQ(three[0], 0x22) << "frame 2: frame 3 was not written back";
    EXPECT_EQ(three[(271 * 512 + 479) * 4], 0x22);
    EXPECT_EQ(four[0], 0x44);
    EXPECT_TRUE(std::filesystem::exists(shots.path() + "/three.png"));
    EXPECT_EQ(r.devices().display.frame_buffer()[0], 0x66);

    auto ev = r.events("shot");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].at("file").get<std::string>(), "sub/four.png");
    auto fb = r.calls("sceDisplayGetFrameBuf");
    ASSERT_FALSE(fb.empty());
    EXPECT_EQ(fb[0].at("out").dump(), R"({"top":"*","width":512,"format":3})");
    EXPECT_EQ(r.calls("sceDisplayGetMode")[0].at("out").dump(), R"({"mode":0,"width":480,"height":272})");
}

TEST(Display, FormatsAndNoFrameBuffer) {
    StickFolder shots;
    Scenario sc = two_discs("draw", 100 * ms);
    sc.game = 0;
    sc.format = 1;
    sc.timeline = {at(90 * ms, ScenarioEventKind::shot, 0, "f1.png")};
    {
        Booted r(sc, shots.path(), true);
        EXPECT_EQ(file_bytes(shots.path() + "/f1.png.raw").size(), 512u * 272 * 2);
        EXPECT_EQ(r.calls("sceDisplayGetFrameBuf")[0].at("out").dump(), R"({"top":"*","width":512,"format":1})");
    }
    sc.display = false;
    sc.timeline = {at(90 * ms, ScenarioEventKind::shot, 0, "none.png")};
    Booted r(sc, shots.path(), true);
    EXPECT_EQ(r.calls("sceDisplayGetFrameBuf")[0].at("out").dump(), R"({"top":null,"width":0,"format":1})");
    auto none = file_bytes(shots.path() + "/none.png.raw");
    EXPECT_EQ(none, std::vector<std::uint8_t>(512u * 272 * 2, 0)) << "a display with no frame buffer is black";
}

TEST(Display, WithoutWriteBackNothingNewIsShown) {
    Scenario sc = two_discs("draw", 200 * ms);
    sc.game = 0;
    sc.fails.push_back({"sceKernelDcacheWritebackAll", sim::ScenarioDefaultFailValue, 0, 1});
    Booted r(sc);
    EXPECT_EQ(r.devices().display.frame_buffer()[0], 0x66) << "drawn";
    EXPECT_EQ(r.devices().display.shown()[0], 0) << "but never shown";
    for (const Json& c : r.calls("sceKernelDcacheWritebackAll")) EXPECT_TRUE(c.at("ret").is_null());
}

TEST(Power, SleepsUntilTheAlarmOrTheNextPowerAndNothingRunsMeanwhile) {
    Scenario sc = two_discs("sleep", 7 * s);
    sc.alarm = 1003;
    // The first power lies before the alarm, which wins; the second ends the second sleep; the
    // third comes while awake and does nothing.
    sc.timeline = {at(2 * s, ScenarioEventKind::power), at(5 * s, ScenarioEventKind::power),
                   at(6 * s, ScenarioEventKind::power)};
    Booted r(sc);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;

    auto sleeps = r.events("sleep"), wakes = r.events("wake");
    ASSERT_EQ(sleeps.size(), 2u);
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_EQ(t_of(wakes[0]), 3 * s) << "the alarm, when the clock reads 1003";
    EXPECT_EQ(t_of(wakes[1]), 5 * s) << "the alarm lies behind: the next power";

    auto log = r.log(); // per sleep: stamp before, stamp after, clock before, clock after
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[2], 1000u);
    EXPECT_EQ(log[3], 1003u) << "the clock counts the sleep";
    EXPECT_EQ(log[6], 1003u);
    EXPECT_EQ(log[7], 1005u);
    EXPECT_GE(log[1], 3 * s + 10) << "the suspend returns at the wake";
    EXPECT_LT(log[1], 3 * s + 1 * ms);

    // No thread ran while the handheld slept: no call and no game frame inside a sleep.
    for (std::size_t k = 0; k < wakes.size(); ++k)
        for (const Json& j : r.lines())
            if (j.contains("call") && t_of(j) > t_of(sleeps[k]) && t_of(j) < t_of(wakes[k]))
                ADD_FAILURE() << "ran while asleep: " << j.dump();
    std::uint64_t frames = r.devices().game.frames();
    EXPECT_LT(frames, (7 * s - 2500 * ms - 1 * s) / sim::kVblankPeriod + 2) << "no frames while asleep";
    EXPECT_FALSE(r.devices().asleep());
    // The trace tells every frame the game showed, numbered from 0, none while asleep.
    const auto told = r.events("frame");
    ASSERT_EQ(told.size(), frames);
    for (std::size_t k = 0; k < told.size(); ++k) {
        EXPECT_EQ(told[k].at("n").get<std::uint64_t>(), k);
        for (std::size_t w = 0; w < wakes.size(); ++w)
            EXPECT_FALSE(t_of(told[k]) > t_of(sleeps[w]) && t_of(told[k]) < t_of(wakes[w])) << told[k].dump();
    }
}

TEST(Power, WithNothingToWakeItTheHandheldSleepsToTheEnd) {
    Scenario sc = two_discs("sleep", 2 * s);
    Booted r(sc);
    EXPECT_EQ(r.events("sleep").size(), 1u);
    EXPECT_TRUE(r.events("wake").empty());
    EXPECT_TRUE(r.devices().asleep());
    EXPECT_TRUE(r.devices().display.dark());
    EXPECT_EQ(r.devices().display.shown(), std::vector<std::uint8_t>(512u * 272 * 4, 0)) << "dark";
    EXPECT_EQ(t_of(r.events("end").at(0)), 2 * s);
}

TEST(Extension, EachModeServesTheNewDiscAfterTheSwitch) {
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Scenario sc = two_discs("switch", 4 * s);
        sc.config[28] = static_cast<std::uint8_t>(mode);
        Booted r(sc);
        ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;
        bool switches = mode <= 4;
        std::string end = r.events("end").at(0).dump();
        std::string want_mounted = switches ? R"("mounted":"ms0:/ISO/b.iso")" : R"("mounted":null)";
        std::string want_path = switches ? R"("path":"ms0:/ISO/b.iso")" : R"("path":"ms0:/ISO/a.iso")";
        EXPECT_NE(end.find(want_mounted), std::string::npos) << end;
        EXPECT_NE(end.find(want_path), std::string::npos) << end;
        EXPECT_EQ(r.devices().game.disc_text(), switches ? "DISC_B" : sim::kGameNoDisc);
        EXPECT_EQ(r.log(), std::vector<unsigned>{switches ? 1u : 0u});
        EXPECT_EQ(r.devices().umd.status(), sim::kUmdNotPresent);
        EXPECT_EQ(r.events("sleep").size(), mode == 3 ? 1u : 0u);
        if (mode == 3) {
            EXPECT_NE(end.find(R"("alarm":1003)"), std::string::npos) << "clock 1001 + 2";
            EXPECT_EQ(t_of(r.events("wake").at(0)), 3 * s);
        }
        auto devctl = r.calls("sceIoDevctl");
        if (mode == 2 || mode == 4) {
            ASSERT_EQ(devctl.size(), 1u);
            EXPECT_EQ(devctl[0].at("ret").get<std::int64_t>(), 0);
            EXPECT_EQ(devctl[0].at("args").dump(),
                      std::string("[\"") + (mode == 2 ? "UMD:" : "umd:") +
                          R"(",31686848,[0,0,33554431,0,2048,0,0,0],32,"*",4096])");
        }
    }
}

TEST(Game, ThreadsStopWhenFrozenAndShowTheDisc) {
    StickFolder shots;
    Scenario sc = two_discs("freeze", 3 * s);
    sc.timeline = {at(500 * ms, ScenarioEventKind::shot, 0, "running.png"),
                   at(1200 * ms, ScenarioEventKind::shot, 0, "frozen1.png"),
                   at(1800 * ms, ScenarioEventKind::shot, 0, "frozen2.png"),
                   at(2500 * ms, ScenarioEventKind::shot, 0, "thawed.png")};
    Booted r(sc, shots.path(), true);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;
    auto running = file_bytes(shots.path() + "/running.png.raw");
    auto frozen1 = file_bytes(shots.path() + "/frozen1.png.raw");
    auto frozen2 = file_bytes(shots.path() + "/frozen2.png.raw");
    auto thawed = file_bytes(shots.path() + "/thawed.png.raw");
    EXPECT_NE(running, frozen1);
    EXPECT_EQ(frozen1, frozen2) << "a frozen game stops moving";
    EXPECT_NE(frozen2, thawed);
    EXPECT_EQ(r.devices().game.disc_text(), "DISC_A");

    std::vector<std::pair<std::string, int>> threads;
    for (int id : r.devices().game.thread_ids()) {
        const sim::Thread* t = r.run->handheld().kernel().find(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, sim::ThreadKind::Game);
        threads.emplace_back(t->name, t->priority);
    }
    EXPECT_EQ(threads, (std::vector<std::pair<std::string, int>>{{"GameMain", 32}, {"GameSound", 20}, {"GameLoader", 48}}));
    auto end = r.events("end").at(0);
    EXPECT_EQ(end.at("suspended").dump(), "[]");
    // Frames: about one a vertical blank, less the second the game was frozen.
    std::uint64_t frames = r.devices().game.frames();
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * s / sim::kVblankPeriod, 3);
}

TEST(Game, NumberOfThreadsAndNoDisc) {
    Scenario sc = two_discs("", 200 * ms);
    sc.game = 5;
    sc.mount.reset();
    {
        Booted r(sc);
        EXPECT_EQ(r.devices().game.thread_ids().size(), 5u);
        EXPECT_EQ(r.devices().game.disc_text(), sim::kGameNoDisc);
    }
    sc.mount = "ms0:/ISO/none.iso";
    {
        sc.game = 0;
        Booted none(sc);
        EXPECT_TRUE(none.devices().game.thread_ids().empty());
    }
    sc.game = 1;
    Booted missing(sc);
    EXPECT_EQ(missing.devices().game.disc_text(), sim::kGameUnreadable);
}

TEST(Faults, EveryFormFailsWhatItNamesAndNothingElse) {
    Scenario sc = two_discs("calls", 450 * ms);
    sc.alarm = 77;
    sc.fails.push_back({"sceSysconReadAlarm", sim::ScenarioDefaultFailValue, 0, 1});
    sc.fails.push_back({"extension_get_image_path", 0, 2, 2});
    sc.timeline = {at(250 * ms, ScenarioEventKind::heal, 0, "sceSysconReadAlarm"),
                   fail_at(350 * ms, "sceIoLseek", 0x80020002)};
    Booted r(sc);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;
    // Per pass: alarm result, alarm word, path not null, lseek result low and high words.
    const unsigned untouched = 0x5A5A5A5A, bad_fd = 0x80010009;
    std::vector<unsigned> want = {
        0x80020001, untouched, 1, bad_fd, 0xFFFFFFFF, // from boot
        0x80020001, untouched, 0, bad_fd, 0xFFFFFFFF, // the second path call: null
        0x80020001, untouched, 1, bad_fd, 0xFFFFFFFF,
        0,          77,        1, bad_fd, 0xFFFFFFFF, // healed
        0,          77,        1, 0x80020002, 0xFFFFFFFF, // a value, sign-extended to 64 bits
    };
    EXPECT_EQ(r.log(), want);
    auto paths = r.calls("extension_get_image_path");
    ASSERT_GE(paths.size(), 2u);
    EXPECT_TRUE(paths[1].at("ret").is_null());
    EXPECT_EQ(sim::json_bytes(paths[0].at("ret")), "ms0:/ISO/a.iso");
    auto alarms = r.calls("sceSysconReadAlarm");
    EXPECT_FALSE(alarms[0].contains("out")) << "a failing call writes nothing";
    EXPECT_EQ(alarms[3].at("out").get<std::int64_t>(), 77);
}

TEST(Timeline, StopRunsOnTheLoadersThreadAndSpawnMakesAModuleThread) {
    Scenario sc = two_discs("", 2 * s);
    sc.timeline = {at(500 * ms, ScenarioEventKind::spawn, 0, "LaterModule"), at(1 * s, ScenarioEventKind::stop)};
    Booted r(sc);
    ASSERT_EQ(r.status, sim::ScenarioRun::Status::ok) << r.error;
    auto stop = r.events("stop");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_GE(t_of(stop[0]), 1 * s);
    EXPECT_LT(t_of(stop[0]), 1 * s + 1 * ms);
    EXPECT_EQ(stop[0].at("ret").get<std::int64_t>(), 7);
    EXPECT_EQ(r.symbol_int("fixture_stop_thread"), r.symbol_int("fixture_start_thread"));
    bool spawned = false;
    for (const Json& t : r.events("thread"))
        if (t.at("name").get<std::string>() == "LaterModule") {
            spawned = true;
            EXPECT_EQ(t_of(t), 500 * ms);
            EXPECT_EQ(t.at("kind").get<std::string>(), "module");
        }
    EXPECT_TRUE(spawned);
}

TEST(Timeline, BeginsOnceTheBootIsOverOnAThreadTheModuleFoundThere) {
    Scenario sc = two_discs("", 100 * ms);
    sc.timeline = {at(0, ScenarioEventKind::hold, PSP_CTRL_START)};
    Booted r(sc);
    std::vector<std::string> order;
    for (const Json& j : r.lines())
        if (j.contains("event")) {
            std::string kind = j.at("event").get<std::string>();
            if (kind == "thread") kind += ":" + j.at("name").get<std::string>();
            order.push_back(kind);
        }
    auto pos = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
    EXPECT_LT(pos("thread:Timeline"), pos("load")) << "made before the module starts";
    EXPECT_LT(pos("started"), pos("thread:GameMain"));
    EXPECT_LT(pos("thread:GameLoader"), pos("buttons")) << "an event at 0 waits for the boot";
    int timeline = 0;
    for (auto& t : r.run->handheld().kernel().threads())
        if (t->name == "Timeline") timeline = t->id;
    int n = r.symbol_int("fixture_boot_count");
    auto* ids = static_cast<int*>(r.run->handheld().module().symbol("fixture_boot_threads"));
    EXPECT_NE(std::find(ids, ids + n, timeline), ids + n) << "so a freeze never stops the timeline";
}

TEST(SetUp, TheStickHoldsWhatTheScenarioSays) {
    StickFolder folder;
    Scenario sc = two_discs("", 10 * ms);
    sc.files.push_back({"ms0:/ISO/big.iso", std::string("BIG"), 100000, 3});
    sc.files.push_back({"ms0:/ISO/notes.txt", std::nullopt, 12, 4});
    sc.dirs.push_back({"ms0:/ISO/CAT", 5});
    sc.links.push_back({"ms0:/ISO/link", 6});
    sc.ini = std::string("PSP_CTRL_SELECT\r\n");
    sim::RunOptions o;
    o.module_file = DEVICE_MODULE;
    o.stick_folder = folder.path();
    {
        sim::ScenarioRun run(sc, o);
        std::string error;
        ASSERT_EQ(run.boot(error), sim::ScenarioRun::Status::ok) << error;
    }
    sim::MemoryStick stick(folder.path());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(stick.read_file("ms0:/fixture/quillomaret.ini", bytes, 100)) << "beside the module";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PSP_CTRL_SELECT\r\n");
    ASSERT_TRUE(stick.read_file("ms0:/ISO/big.iso", bytes, 1 << 20));
    EXPECT_EQ(bytes.size(), 100000u);
    EXPECT_EQ(sim::iso9660_label(bytes.data() + 16 * 2048, 2048), "BIG");
    ASSERT_TRUE(stick.read_file("ms0:/ISO/notes.txt", bytes, 100));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(12, 0));
    EXPECT_LT(stick.open("ms0:/ISO/link", 1, 0), 0);
    EXPECT_GE(stick.dopen("ms0:/ISO/CAT"), 0);
}

TEST(SetUp, WhatTheHostCannotSetUpIsABadScenarioWithItsLine) {
    struct Case {
        const char* what;
        void (*change)(Scenario&);
        const char* message;
    } cases[] = {
        {"the same file twice", [](Scenario& sc) { sc.files.push_back({"ms0:/iso/A.ISO", std::nullopt, std::nullopt, 9}); },
         "test.scn:9: ms0:/iso/A.ISO: already exists"},
        {"an image smaller than its structures",
         [](Scenario& sc) { sc.files.push_back({"ms0:/c.iso", std::string("C"), 36864, 4}); },
         "test.scn:4: an image with a label takes at least 43008 bytes"},
        {"a file under a file", [](Scenario& sc) { sc.dirs.push_back({"ms0:/ISO/a.iso/x", 6}); },
         "test.scn:6: ms0:/ISO/a.iso/x: a file stands where a directory must be"},
        {"a shot outside its directory",
         [](Scenario& sc) { sc.timeline.push_back(at(1 * ms, ScenarioEventKind::shot, 0, "../x.png")); sc.timeline.back().line = 8; },
         "test.scn:8: a shot's file lies under the shots directory: no leading '/', no '..'"},
        {"an absolute shot",
         [](Scenario& sc) { sc.timeline.push_back(at(1 * ms, ScenarioEventKind::shot, 0, "/tmp/x.png")); sc.timeline.back().line = 3; },
         "test.scn:3: a shot's file lies under the shots directory: no leading '/', no '..'"},
    };
    for (const Case& c : cases) {
        Scenario sc = two_discs("", 10 * ms);
        c.change(sc);
        Booted r(sc);
        EXPECT_EQ(r.status, sim::ScenarioRun::Status::bad_scenario) << c.what;
        EXPECT_EQ(r.error, c.message) << c.what;
    }
}

TEST(Run, TheSameScenarioGivesTheSameTraceAndEndsWithItsState) {
    Scenario sc = two_discs("switch", 4 * s);
    sc.config[28] = 3;
    sc.timeline = {at(100 * ms, ScenarioEventKind::hold, PSP_CTRL_HOME), at(1500 * ms, ScenarioEventKind::power)};
    std::vector<std::string> first = Booted(sc).run->handheld().trace().lines();
    std::vector<std::string> second = Booted(sc).run->handheld().trace().lines();
    EXPECT_EQ(first, second);
    ASSERT_FALSE(first.empty());
    const std::string& last = first.back();
    EXPECT_EQ(last, R"({"t":4000000,"event":"end","mounted":"ms0:/ISO/b.iso","path":"ms0:/ISO/b.iso","alarm":1003,"suspended":[]})");
}

} // namespace
