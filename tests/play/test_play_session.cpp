// The session behind play's window, with no window: the set-up it makes from the demo, a
// scenario and the options, the keyboard's buttons reaching the plug-in, a sleep darkening
// the picture, and the user's stick folder left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <SDL_keyboard.h>

#include "sim/devices/extension.h"
#include "sim/devices/iso9660.h"
#include "tests/devices/stick_folder.h"
#include "tools/play/keys.h"
#include "tools/play/play.h"

namespace {

namespace fs = std::filesystem;

constexpr sim::Time kFrame = sim::kVblankPeriod;

std::size_t suspended_game_threads(play::Session& s) {
    std::size_t n = 0;
    for (auto& t : s.run().handheld().kernel().threads())
        n += t->kind == sim::ThreadKind::Game && t->suspended;
    return n;
}

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> all;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        std::string bytes;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        all[fs::relative(e.path(), folder).string()] = bytes;
    }
    return all;
}

// An ISO 9660 image of the volume `label` written to the host file `file`.
void write_image(const std::string& file, const char* label) {
    std::string e;
    const std::vector<std::uint8_t> image = sim::iso9660_image(label, 0, e);
    ASSERT_FALSE(image.empty()) << e;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

TEST(PlaySession, DemoSetUpServesAlphaAndTheKeyboardOpensTheMenu) {
    play::Session s;
    std::string error;
    ASSERT_EQ(s.start({}, error), play::Session::Status::ok) << error;
    s.advance(1000000);
    EXPECT_EQ(s.title(s.now()), "QUILLOMARET - ms0:/ISO/alpha.iso - UMD mode 0 (Normal UMD)");
    EXPECT_EQ(s.run().devices().game.disc_text(), "ALPHA");
    // Without a scenario nothing but the keyboard presses buttons: the game runs on.
    EXPECT_EQ(suspended_game_threads(s), 0u);

    const std::uint32_t hotkey = play::button_of("Q") | play::button_of("W") | play::button_of("N");
    ASSERT_EQ(hotkey, PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE);
    s.hold(hotkey);
    s.advance(1200000);
    s.release(hotkey);
    s.advance(1500000);
    EXPECT_EQ(suspended_game_threads(s), 3u) << "the menu froze the game";

    // RIGHT then CIRCLE, as the keys Right and Z: the disc is swapped to bravo.iso.
    for (const char* key : {"Right", "Z"}) {
        s.hold(play::button_of(key));
        s.advance(s.now() + 200000);
        s.release(play::button_of(key));
        s.advance(s.now() + 300000);
    }
    s.advance(s.now() + 4000000);
    EXPECT_EQ(s.title(s.now()), "QUILLOMARET - ms0:/ISO/BRAVO.ISO - UMD mode 0 (Normal UMD)");
    EXPECT_EQ(s.run().devices().game.disc_text(), "BRAVO");
    EXPECT_EQ(suspended_game_threads(s), 0u);
}

TEST(PlaySession, SleepOfModeThreeDarkensTheLastPictureUntilTheWake) {
    play::Session s;
    play::Options o;
    o.scenario_file = QM_DEMO_SCENARIO_FILE;
    o.mode = 3;
    std::string error;
    ASSERT_EQ(s.start(o, error), play::Session::Status::ok) << error;

    std::vector<std::uint32_t> before, during;
    sim::Time first = 0, last = 0;
    for (sim::Time t = kFrame; t < 9 * 1000000; t += kFrame) {
        s.advance(t);
        std::vector<std::uint32_t> p = s.picture(t);
        if (!s.asleep_at(t)) {
            if (!first) before = p;
            if (first && !last) {
                last = t;
                // Awake again: the display's own picture, and the new disc in the title.
                EXPECT_EQ(p, s.rgb(s.run().devices().display.shown()));
                EXPECT_EQ(s.title(t), "QUILLOMARET - ms0:/ISO/BRAVO.ISO - UMD mode 3 (Sony NP9660 Driver)");
            }
            continue;
        }
        EXPECT_NE(s.title(t).find(" - asleep"), std::string::npos);
        if (!first) {
            first = t;
            during = p;
        }
        EXPECT_EQ(p, during) << "the dark picture stays as it fell asleep";
    }
    ASSERT_TRUE(first && last) << "the handheld slept and woke";
    // The wake alarm is two seconds ahead in whole seconds of the system controller's clock.
    EXPECT_GT(last - first, 1000000u);
    EXPECT_LE(last - first, 2000000u + kFrame);
    // Darkened: every channel at most a quarter, and the picture still there.
    EXPECT_TRUE(std::all_of(during.begin(), during.end(), [](std::uint32_t p) { return (p & 0xC0C0C0) == 0; }));
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](std::uint32_t p) { return p != 0; }));
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](std::uint32_t p) { return (p & 0xC0C0C0) != 0; }));
}

// --mode writes the mode where the scenario's record keeps it, whichever layout its magic
// selects; --format changes the display's pixel format.
TEST(PlaySession, ModeAndFormatOverAScenario) {
    StickFolder work;
    for (const char* magic : {"0", "0x47454558", "0x4745455B"}) {
        const std::string file = work.path() + "/s.scn";
        std::ofstream(file) << "file ms0:/ISO/a.iso label A\nmount ms0:/ISO/a.iso\nconfig 0 32 " << magic
                            << "\nconfig 4 16 7\nconfig 28 32 9\nend 1s\n";
        for (int mode = 0; mode <= 4; ++mode) {
            play::Session s;
            play::Options o;
            o.scenario_file = file;
            o.mode = mode;
            o.format = 1;
            std::string error;
            ASSERT_EQ(s.start(o, error), play::Session::Status::ok) << error;
            EXPECT_EQ(s.run().devices().extension.mode(), mode) << "magic " << magic;
            EXPECT_NE(s.title(0).find("UMD mode " + std::to_string(mode) + " (" + sim::extension_driver_name(mode) + ")"),
                      std::string::npos);
            EXPECT_EQ(s.run().devices().display.format(), 1u);
        }
    }
}

TEST(PlaySession, ScenarioMistakesAreTheUsersAndAMissingStickFails) {
    StickFolder work;
    const std::string file = work.path() + "/bad.scn";
    std::ofstream(file) << "frobnicate\n";
    play::Session s;
    play::Options o;
    o.scenario_file = file;
    std::string error;
    EXPECT_EQ(s.start(o, error), play::Session::Status::bad_scenario);
    EXPECT_NE(error.find("bad.scn:1:"), std::string::npos) << error;

    play::Session t;
    play::Options p;
    p.stick = work.path() + "/no-such-folder";
    EXPECT_EQ(t.start(p, error), play::Session::Status::failed);
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

    play::Session u;
    play::Options q;
    q.stick = work.path(); // holds no ISO/
    EXPECT_EQ(u.start(q, error), play::Session::Status::failed);
    EXPECT_NE(error.find("no file in ISO/"), std::string::npos) << error;
}

// With a scenario, a folder that is not there yet keeps the scenario's stick, as a run keeps it,
// and the same scenario plays again on the stick it left; set_up alone makes nothing.
TEST(PlaySession, AScenariosStickIsKeptInANewFolderAndPlayedAgainThere) {
    StickFolder work;
    const std::string file = work.path() + "/s.scn", kept = work.path() + "/kept";
    std::ofstream(file) << "file ms0:/ISO/bravo.iso label BRAVO\nmount ms0:/ISO/bravo.iso\nini PSP_CTRL_HOME\nend 1s\n";
    std::map<std::string, std::string> first;
    for (int time = 0; time < 2; ++time) {
        play::Session s;
        play::Options o;
        o.scenario_file = file;
        o.stick = kept;
        std::string error;
        ASSERT_EQ(s.set_up(o, error), play::Session::Status::ok) << error;
        EXPECT_EQ(fs::exists(kept), time == 1);
        ASSERT_EQ(s.boot(error), play::Session::Status::ok) << "play " << time + 1 << ": " << error;
        s.advance(1000000);
        EXPECT_EQ(s.run().devices().game.disc_text(), "BRAVO");
        if (time == 0) first = contents(kept);
        else EXPECT_EQ(contents(kept), first) << "the stick is used as it is";
    }
    EXPECT_EQ(first.count("ISO/bravo.iso"), 1u);
    EXPECT_EQ(first["seplugins/quillomaret.ini"], "PSP_CTRL_HOME");
}

// A user's own folder is the stick as it is: its first image in ISO/ is served, the menu
// lists it, and not a byte of the folder changes. A scenario played on it finds its lines
// there, or is refused at the first it does not find, before anything boots.
TEST(PlaySession, UsersStickFolderIsServedAndLeftAsItWas) {
    StickFolder user;
    fs::create_directories(user.path() + "/iso/saves");
    for (auto [name, label] : {std::pair{"Zulu.ISO", "ZULU"}, std::pair{"yankee.iso", "YANKEE"}}) {
        write_image(user.path() + "/iso/" + name, label);
    }
    std::ofstream(user.path() + "/iso/my notes.txt") << "mine\n";
    const auto before = contents(user.path());

    {
        play::Session s;
        play::Options o;
        o.stick = user.path();
        std::string error;
        ASSERT_EQ(s.start(o, error), play::Session::Status::ok) << error;
        s.advance(1000000);
        // Byte order of the names as listed: yankee.iso, which a PC stores as a short entry alone,
        // is listed YANKEE.ISO, before Zulu.ISO; upper case before lower case.
        EXPECT_EQ(*s.run().devices().extension.mounted(), "ms0:/ISO/YANKEE.ISO");
        EXPECT_EQ(s.run().devices().game.disc_text(), "YANKEE");
    }
    {
        StickFolder work;
        const std::string file = work.path() + "/s.scn";
        std::ofstream(file) << "file ms0:/ISO/yankee.iso label YANKEE\ndir ms0:/iso/SAVES\nmount ms0:/ISO/yankee.iso\n"
                               "at 500ms press L R NOTE\nend 1s\n";
        play::Session s;
        play::Options o;
        o.scenario_file = file;
        o.stick = user.path();
        std::string error;
        ASSERT_EQ(s.start(o, error), play::Session::Status::ok) << error;
        s.advance(2000000);
        EXPECT_EQ(s.run().devices().game.disc_text(), "YANKEE");
        EXPECT_EQ(suspended_game_threads(s), 3u) << "the default hotkey opened the menu";

        std::ofstream(file) << "mount ms0:/ISO/yankee.iso\nfile ms0:/ISO/new.iso label NEW\nini PSP_CTRL_HOME\nend 1s\n";
        play::Session refused;
        EXPECT_EQ(refused.set_up(o, error), play::Session::Status::bad_scenario);
        EXPECT_EQ(error, file + ":2: ms0:/ISO/new.iso: the stick holds nothing there (a stick that holds something "
                                "is used as it is: nothing is made on it)");
    }
    EXPECT_EQ(contents(user.path()), before);
}

// Without a scenario the stick's plug-in list says what boots, as on the handheld, in place of
// the demo's module; a line that starts nothing is told and the game runs on.
TEST(PlaySession, UsersPluginListBootsInPlaceOfTheDemosModule) {
    StickFolder user;
    fs::create_directories(user.path() + "/ISO");
    fs::create_directories(user.path() + "/seplugins");
    write_image(user.path() + "/ISO/mine.iso", "MINE");
    std::ofstream(user.path() + "/seplugins/game.txt") << "ms0:/seplugins/off.prx 0\nms0:/seplugins/gone.prx 1\n";

    play::Session s;
    play::Options o;
    o.stick = user.path();
    std::string error;
    ASSERT_EQ(s.start(o, error), play::Session::Status::ok) << error;
    EXPECT_EQ(s.run().list_problems(), std::vector<std::string>{user.path() + "/seplugins/game.txt:2: "
                                                                "ms0:/seplugins/gone.prx: no such file on the stick"});
    s.advance(1000000);
    EXPECT_EQ(s.run().handheld().module_at(0), nullptr) << "the demo's module booted though the list starts none";
    EXPECT_EQ(s.run().devices().game.disc_text(), "MINE");
}

TEST(PlaySession, PictureNamesNeverTakeAnExistingFile) {
    StickFolder dir;
    EXPECT_EQ(fs::path(play::free_picture_name(dir.path())).filename(), "quillomaret-play-1.png");
    std::ofstream(dir.path() + "/quillomaret-play-1.png") << "x";
    fs::create_directory(dir.path() + "/quillomaret-play-2.png");
    fs::create_symlink("nowhere", dir.path() + "/quillomaret-play-3.png");
    EXPECT_EQ(fs::path(play::free_picture_name(dir.path())).filename(), "quillomaret-play-4.png");
    // Nor a name the run writes when it ends (a recording, a trace), however it is spelt.
    EXPECT_EQ(fs::path(play::free_picture_name(dir.path(), {dir.path() + "/./quillomaret-play-4.png",
                                                            dir.path() + "/sub/../quillomaret-play-5.png"}))
                  .filename(),
              "quillomaret-play-6.png");
}

// The keys are named as SDL names them, which is how the window finds them: each name is SDL's
// name of a key, no key is in the table twice, and none of the window's own keys is a button.
TEST(PlayKeys, EveryNameIsAKeySdlNamesSoAndNoneIsTwice) {
    std::vector<std::string> names;
    for (const play::Key& k : play::kKeys) names.push_back(k.name);
    for (const play::WindowKey& k : play::kWindowKeys) {
        names.push_back(k.name);
        EXPECT_EQ(play::button_of(k.name), 0u) << k.name;
        EXPECT_EQ(play::window_key(k.name), &k);
    }
    for (const std::string& name : names) {
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        EXPECT_NE(key, SDLK_UNKNOWN) << name;
        EXPECT_EQ(SDL_GetKeyName(key), name);
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    }
    EXPECT_EQ(play::button_of("Q") | play::button_of("W") | play::button_of("N"),
              PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE);
    EXPECT_EQ(play::window_key("Tab")->action, play::WindowAction::fast_forward);
}

// The window's time as wall time goes on and the keys change its pace: stopped while paused
// but for each step to the start of the next display frame, eight times as fast while
// fast-forward is held, held back where the host fell behind. Wall times in microseconds.
TEST(PlayPace, PauseStepsFastForwardAndAHostBehind) {
    enum What { look, pause, step, fast, slow, behind };
    struct Step {
        std::uint64_t wall;
        What what;
        sim::Time time; // at(wall) afterwards; for `behind`, the time it is held back to
    };
    const Step steps[] = {
        {1000000, look, 1000000},           // wall speed
        {1000000, pause, 1000000},          //
        {5000000, look, 1000000},           // paused: the time stands
        {5000000, step, 60 * kFrame},       // the next frame's start (1000980 us)
        {5000000, step, 61 * kFrame},       // from a frame's start, the one after it
        {6000000, look, 61 * kFrame},       //
        {6000000, pause, 61 * kFrame},      // resumed
        {6500000, look, 61 * kFrame + 500000},
        {6500000, fast, 61 * kFrame + 500000},
        {7000000, look, 61 * kFrame + 500000 + 8 * 500000},
        {7000000, slow, 61 * kFrame + 4500000},
        {7100000, look, 61 * kFrame + 4600000},
        {7100000, step, 61 * kFrame + 4600000}, // running: it pauses, where it is
        {8000000, look, 61 * kFrame + 4600000},
        {8000000, fast, 61 * kFrame + 4600000}, // held while paused: still paused
        {9000000, look, 61 * kFrame + 4600000},
        {9000000, pause, 61 * kFrame + 4600000}, // resumed, and fast-forward is still held
        {9100000, look, 61 * kFrame + 4600000 + 800000},
        {9100000, behind, 5000000},
        {9200000, look, 5000000 + 800000},
    };
    play::Pace pace;
    for (const Step& s : steps) {
        switch (s.what) {
        case look: break;
        case pause: pace.pause(s.wall); break;
        case step: pace.step(s.wall); break;
        case fast: pace.fast_forward(s.wall, true); break;
        case slow: pace.fast_forward(s.wall, false); break;
        case behind: pace.hold_back(s.wall, s.time); break;
        }
        EXPECT_EQ(pace.at(s.wall), s.time) << "at wall time " << s.wall << " us, step " << (&s - steps);
    }
    EXPECT_TRUE(pace.fast());
    EXPECT_FALSE(pace.paused());
}

} // namespace

// What the keyboard did, recorded, replays as the run it was: the same trace, line for line,
// and the same shots, whatever virtual times the keys fell on: between two events of the
// scenario, on the very millisecond of one, after its last, held again as a key repeats, and
// on the user's own stick, which holds what the scenario's lines, recorded, set up.
TEST(PlaySession, ARecordingReplaysTheRunsTraceAndShots) {
    StickFolder work, user;
    fs::create_directories(user.path() + "/ISO");
    for (auto [name, label] : {std::pair{"alpha.iso", "ALPHA"}, std::pair{"bravo.iso", "BRAVO"}}) {
        write_image(user.path() + "/ISO/" + name, label);
    }
    const std::string scenario = work.path() + "/s.scn";
    std::ofstream(scenario) << "file ms0:/ISO/alpha.iso label ALPHA\nfile ms0:/ISO/bravo.iso label BRAVO\n"
                               "mount ms0:/ISO/alpha.iso\nat 1s shot game.png\nat 1s press START\n"
                               "at 2500ms shot menu.png\nend 3s\n";
    struct Case {
        bool own_stick;
        const char* what;
    };
    for (const Case c : {Case{false, "a scenario's stick"}, Case{true, "the user's stick"}}) {
        const std::string live_trace = work.path() + "/live.jsonl", replay_trace = work.path() + "/replay.jsonl";
        std::FILE* trace = std::fopen(live_trace.c_str(), "w");
        ASSERT_TRUE(trace);
        std::vector<play::Shot> shots;
        std::string recording, error;
        {
        play::Session s;
        play::Options o;
        o.scenario_file = scenario;
        if (c.own_stick) o.stick = user.path();
        ASSERT_EQ(s.set_up(o, error), play::Session::Status::ok) << error;
        s.trace_to(trace);
        ASSERT_EQ(s.boot(error), play::Session::Status::ok) << error;
        const std::uint32_t hotkey = PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER | PSP_CTRL_NOTE;
        // Frames as a host that keeps up unevenly gives them, and what the keys do between.
        sim::Time t = 0;
        auto to = [&](sim::Time until) {
            while (t < until) {
                t = std::min(until, t + 7919);
                s.advance(t);
            }
            for (play::Shot& shot : s.take_shots()) shots.push_back(std::move(shot));
        };
        to(999500);
        s.hold(hotkey); // at 1s, after the scenario's own events of that time
        EXPECT_EQ(s.live_time(), 1000000u);
        to(1300000);
        s.hold(hotkey); // the keys repeat: nothing new
        s.hold(PSP_CTRL_LTRIGGER);
        to(1450000);
        s.release(hotkey);
        to(2000000);
        for (std::uint32_t b : {PSP_CTRL_RIGHT, PSP_CTRL_CIRCLE}) {
            s.hold(b);
            to(t + 150000);
            s.release(b);
            to(t + 200000);
        }
        EXPECT_EQ(s.shoot("game.png"), "game-2701000us.png") << "a name the scenario takes already";
        to(6000000); // past the scenario's end: the keys go on
        s.hold(PSP_CTRL_SQUARE);
        EXPECT_EQ(s.shoot("late.png"), "late.png");
        const sim::Time end = s.finish();
        for (play::Shot& shot : s.take_shots()) shots.push_back(std::move(shot));
        std::fclose(trace);
        EXPECT_EQ(end, s.live_time() - 1000) << "the end is the last key's time, just after the window's";
        EXPECT_EQ(s.run().devices().game.disc_text(), "BRAVO") << c.what << ": the keys swapped the disc";

        recording = s.recording("# made by the test\n");
        } // one boot at a time on a host thread
        EXPECT_EQ(recording.rfind("# made by the test\n", 0), 0u);
        EXPECT_NE(recording.find("\nfile ms0:/ISO/alpha.iso label ALPHA\n"), std::string::npos) << recording;
        sim::Scenario replayed;
        ASSERT_TRUE(sim::parse_scenario(recording, "recording.scn", replayed, error)) << error << "\n" << recording;
        std::size_t holds = 0;
        for (const sim::ScenarioEvent& e : replayed.timeline) holds += e.kind == sim::ScenarioEventKind::hold;
        EXPECT_EQ(holds, 5u) << "START, the hotkey once, RIGHT, CIRCLE, SQUARE\n" << recording;

        trace = std::fopen(replay_trace.c_str(), "w");
        ASSERT_TRUE(trace);
        std::vector<play::Shot> replay_shots;
        {
            StickFolder fresh;
            sim::RunOptions ro;
            ro.trace_stream = trace;
            ASSERT_EQ(sim::keep_stick_in(ro, c.own_stick ? user.path() : fresh.path()), "");
            EXPECT_EQ(ro.stick_as_it_is, c.own_stick);
            sim::ScenarioRun run(replayed, ro);
            ASSERT_EQ(run.boot(error), sim::ScenarioRun::Status::ok) << error;
            sim::Devices& d = run.devices();
            d.on_shot = [&](const std::string& file) { replay_shots.push_back({file, run.handheld().kernel().now(), d.display.shown()}); };
            run.run();
        }
        std::fclose(trace);
        const std::string live = slurp(live_trace), replay = slurp(replay_trace);
        EXPECT_GT(std::count(live.begin(), live.end(), '\n'), 1000);
        EXPECT_TRUE(live == replay) << c.what << ": the replay's trace differs from the run's";
        ASSERT_EQ(replay_shots.size(), shots.size()) << c.what;
        ASSERT_EQ(shots.size(), 4u);
        for (std::size_t i = 0; i < shots.size(); ++i) {
            EXPECT_EQ(replay_shots[i].file, shots[i].file);
            EXPECT_EQ(replay_shots[i].time, shots[i].time) << shots[i].file;
            EXPECT_TRUE(replay_shots[i].pixels == shots[i].pixels) << shots[i].file;
        }
        EXPECT_FALSE(shots[0].live || shots[1].live);
        EXPECT_TRUE(shots[2].live && shots[3].live);
    }
}

namespace {

// The trace of a run of `scenario` on a fresh stick made from it.
std::string replayed_trace(const std::string& scenario, const std::string& folder) {
    sim::Scenario parsed;
    std::string error;
    EXPECT_TRUE(sim::parse_scenario(scenario, "recording.scn", parsed, error)) << error << "\n" << scenario;
    const std::string file = folder + "/replay.jsonl";
    std::FILE* trace = std::fopen(file.c_str(), "w");
    EXPECT_TRUE(trace);
    {
        StickFolder fresh;
        sim::RunOptions ro;
        ro.trace_stream = trace;
        ro.stick_folder = fresh.path();
        sim::ScenarioRun run(parsed, ro);
        EXPECT_EQ(run.boot(error), sim::ScenarioRun::Status::ok) << error;
        run.run();
    }
    std::fclose(trace);
    return slurp(file);
}

} // namespace

// The window closes while the handheld sleeps (the demo's swap in mode 3): the run ends where
// the window left it, asleep, and its recording replays to the same trace. With no wake alarm
// ahead the handheld's clock follows the window's until it closes, and keys pressed meanwhile
// are recorded at the window's time; with one ahead it wakes as it would have.
TEST(PlaySession, AWindowClosedWhileTheHandheldSleepsEndsWhereItClosed) {
    struct Case {
        const char* what;
        const char* set_up; // added to the demo's scenario
        bool wakes;
    };
    for (const Case c : {Case{"no wake alarm", "fail sceSysconWriteAlarm\n", false}, Case{"a wake alarm ahead", "", true}}) {
        StickFolder work;
        const std::string scenario = work.path() + "/s.scn";
        std::ofstream(scenario) << slurp(QM_DEMO_SCENARIO_FILE) << c.set_up;
        const std::string live_trace = work.path() + "/live.jsonl";
        std::FILE* trace = std::fopen(live_trace.c_str(), "w");
        ASSERT_TRUE(trace);
        std::string recording, error;
        sim::Time asleep = 0, closed = 0, end = 0;
        {
            play::Session s;
            play::Options o;
            o.scenario_file = scenario;
            o.mode = 3;
            ASSERT_EQ(s.set_up(o, error), play::Session::Status::ok) << error;
            s.trace_to(trace);
            ASSERT_EQ(s.boot(error), play::Session::Status::ok) << error;
            sim::Time t = 0;
            while (!asleep && t < 10000000) {
                s.advance(t += kFrame);
                if (s.asleep_at(t)) asleep = t;
            }
            ASSERT_NE(asleep, 0u) << c.what << ": the swap put the handheld to sleep";
            if (c.wakes) {
                closed = asleep + 200000;
            } else {
                // Long after the swap: the keys go on being recorded at the window's time.
                s.advance(t = 12000000);
                EXPECT_EQ(s.now(), t);
                s.hold(PSP_CTRL_SQUARE);
                s.advance(t = 13000000);
                s.release(PSP_CTRL_SQUARE);
                closed = 20000000;
            }
            s.advance(closed);
            ASSERT_TRUE(s.asleep_at(closed)) << c.what;
            end = s.finish();
            std::fclose(trace);
            recording = s.recording("");
        }
        if (c.wakes) {
            EXPECT_GT(end, closed) << "the handheld's clock jumped to the wake";
            EXPECT_LT(end, closed + 2000000);
        } else {
            EXPECT_EQ(end, closed);
            EXPECT_NE(recording.find("\nat 12001ms hold SQUARE\nat 13001ms release SQUARE\n"), std::string::npos)
                << recording;
        }
        EXPECT_NE(recording.find("\nend " + sim::scenario_time_text(end) + "\n"), std::string::npos) << recording;
        const std::string live = slurp(live_trace);
        EXPECT_EQ(live.find("\"event\":\"wake\"") != std::string::npos, c.wakes) << c.what;
        if (!c.wakes) {
            EXPECT_NE(live.find("\n{\"t\":" + std::to_string(end) + ",\"event\":\"end\""), std::string::npos)
                << "the trace ends where the window closed\n" << live.substr(live.size() - std::min<std::size_t>(live.size(), 400));
        }
        EXPECT_TRUE(live == replayed_trace(recording, work.path())) << c.what << ": the replay's trace differs";
    }
}
