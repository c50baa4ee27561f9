// quillomaret-sim ppsspp as a user runs it: PPSSPP's web build in headless Chromium with the
// game, the plug-in and (with a module line) the stand-in of make prx.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/devices/game_picture.h"
#include "sim/devices/picture.h"
#include "tests/handheld/command.h"
#include "tools/ppsspp/harness.h"

namespace {

std::string read_all(const std::string& file) { return CommandFolder::slurp(file); }

// The game drawn by PPSSPP with the plug-in loaded by PPSSPP itself (module none: no start
// argument, so no hotkey file is read and the stand-in is not there): its pictures move from
// frame to frame, and three runs of the same scenario give the same pictures byte for byte.
TEST(PpssppRun, TheGameMovesAndTheSameRunGivesTheSamePictures) {
    CommandFolder f;
    f.write("game.scn",
            "module none\n"
            "at 4s     shot a.png\n"
            "at 4100ms shot b.png\n"
            "end 4200ms\n");
    std::string first_a;
    for (int run = 0; run < 3; ++run) {
        const std::string out = "out" + std::to_string(run);
        const CommandResult r = f.run({"ppsspp", "game.scn", "--out", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("0 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
        const std::string a = read_all(f.path() + "/" + out + "/a.png");
        const std::string b = read_all(f.path() + "/" + out + "/b.png");
        ASSERT_FALSE(a.empty());
        std::vector<std::uint8_t> rgb;
        int w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(sim::read_png_rgb(f.path() + "/" + out + "/a.png", rgb, w, h, error)) << error;
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 272);
        EXPECT_NE(a, b) << "the game stood still between 4s and 4100ms";
        if (run == 0) first_a = a;
        else EXPECT_EQ(a, first_a) << "run " << run << " drew another picture at 4s";
    }
}

// What PPSSPP cannot play is refused at its line before anything starts; the logs need the
// folder they are kept in, a port is --serve's, and --serve plays no timeline to keep shots of.
TEST(PpssppRun, RefusesWhatThePortCannotPlay) {
    CommandFolder f;
    f.write("note.scn", "dir ms0:/ISO/\nat 1s press L R NOTE\nend 2s\n");
    CommandResult r = f.run({"ppsspp", "note.scn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("note.scn:2: PPSSPP's port has no button NOTE"), std::string::npos) << r.err;
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"ppsspp", "note.scn", "--keep-log"},
                                                 {"ppsspp", "note.scn", "--port", "8080"},
                                                 {"ppsspp", "note.scn", "--serve", "--out", "o"},
                                                 {"ppsspp", "note.scn", "--serve", "--port", "0"}}) {
        r = f.run(bad);
        EXPECT_EQ(r.status, 2) << bad.back() << ": " << r.err;
    }
    r = f.run({"ppsspp", "missing.scn"});
    EXPECT_EQ(r.status, 1) << r.err;
    // An --out folder that cannot be made is told before PPSSPP starts: nothing of a run is said.
    f.write("plain", "a file\n");
    f.write("alone.scn", "module none\nend 1s\n");
    r = f.run({"ppsspp", "alone.scn", "--out", "plain/shots"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("plain/shots"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PPSSPP"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << r.out;
}

// A boot that does not reach the game's first frame within its bound of the core's iterations
// is told as such and ends the run with status 1, whatever the time the machine took for them.
// A boot takes 10 to 15 iterations; the driver's plan here allows one.
TEST(PpssppRun, ABootPastItsIterationsIsToldAndEndsTheRun) {
    CommandFolder f;
    std::filesystem::create_directories(f.path() + "/stick");
    const nlohmann::json plan = {
        {"title", "boot"},
        {"chromium", QM_CHROMIUM},
        {"core", QM_PPSSPP_DIR "/core"},
        {"system", QM_PPSSPP_DIR "/system"},
        {"page", QM_PPSSPP_HARNESS "/page"},
        {"stick", f.path() + "/stick"},
        {"game", QM_HANDHELD_DIR "/game.prx"},
        {"profile", f.path() + "/profile"},
        {"out", f.path() + "/out"},
        {"end", 1},
        {"events", nlohmann::json::array()},
        {"watch", nlohmann::json::array()},
        {"bootFrames", 1},
    };
    f.write("plan.json", plan.dump());
    const CommandResult r = f.run_program(QM_NODE, {QM_PPSSPP_HARNESS "/driver.js", "plan.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the core did not start the game within 1 frames"), std::string::npos) << r.err;
}

} // namespace

namespace {

// The extension's calls of a road, as (operation, arguments) lines without the addresses that
// differ from one handheld to the other (sctrlSEGetConfig's buffer).
std::vector<std::string> simulator_calls(const std::string& trace) {
    std::vector<std::string> calls;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("call") || !ppsspp::extension_operation(j["call"].get<std::string>())) continue;
        std::string c = j["call"].get<std::string>();
        if (c != "sctrlSEGetConfig")
            for (const nlohmann::json& a : j["args"]) {
                c += ' ';
                c += a.is_string() ? a.get<std::string>() : a.dump();
            }
        if (c == "extension_get_image_path") {
            c += " =";
            c += j["ret"].get<std::string>();
        }
        calls.push_back(c);
    }
    return calls;
}

std::vector<std::string> stand_in_calls(const std::string& log) {
    std::vector<std::string> calls;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        ppsspp::LogLine l;
        if (!ppsspp::parse_log_line(line, l)) continue;
        if (!ppsspp::extension_operation(l.what)) continue;
        std::string c = l.what;
        auto plain = [](const std::string& field) {
            std::string text = field;
            if (field.size() >= 2 && field.front() == '"') text.assign(field, 1, field.rfind('"') - 1);
            return text;
        };
        if (c != "sctrlSEGetConfig")
            for (const std::string& field : l.fields) {
                c += ' ';
                c += plain(field);
            }
        if (c == "extension_get_image_path") {
            c += " =";
            c += plain(l.result);
        }
        calls.push_back(c);
    }
    return calls;
}

// The stick of the road and the menu: two images, Alpha.iso mounted, the module with the
// hotkey file `hotkey`, and the extension's record of UMD mode `mode`.
std::string two_images(const std::string& hotkey, int mode) {
    return "dir ms0:/ISO/\n"
           "file ms0:/ISO/Alpha.iso label ALPHA\n"
           "file ms0:/ISO/Bravo.iso label BRAVO\n"
           "module ms0:/seplugins/quillomaret.prx\n"
           "ini " + hotkey + "\\n\n"
           "mount ms0:/ISO/Alpha.iso\n"
           "config 0 32 0\n"
           "config 28 32 " + std::to_string(mode) + "\n";
}

} // namespace

// The demo's road on PPSSPP (the hotkey from quillomaret.ini, RIGHT, CIRCLE) in each mode that
// the stand-in serves without a sleep: the stand-in serves the same extension calls, in the
// same order and with the same arguments, as the simulator's trace of the same scenario. The
// images' names are of mixed case: PPSSPP lists a name that fits 8.3 in one case in upper case,
// as the handheld's FAT driver does (docs/ppsspp.md), and the plug-in builds its path from the
// listing.
class PpssppRoad : public ::testing::TestWithParam<int> {};

TEST_P(PpssppRoad, TheStandInServesTheCallsOfTheSimulatorsTrace) {
    const int mode = GetParam();
    CommandFolder f;
    f.write("road.scn", two_images("PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER", mode) +
                        "at 1500ms press L R\n"
                        "at 2500ms press RIGHT\n"
                        "at 3500ms press CIRCLE\n"
                        "at 8s expect disc ms0:/ISO/Bravo.iso\n"
                        "end 9s\n");
    const CommandResult sim = f.run({"run", "road.scn", "--trace", "trace.jsonl"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const CommandResult pp = f.run({"ppsspp", "road.scn", "--out", "out", "--keep-log"});
    EXPECT_EQ(pp.status, 0) << pp.out << pp.err;
    const std::vector<std::string> want = simulator_calls(CommandFolder::slurp(f.path() + "/trace.jsonl"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(stand_in_calls(CommandFolder::slurp(f.path() + "/out/calls.log")), want);
}
INSTANTIATE_TEST_SUITE_P(Modes, PpssppRoad, ::testing::Values(0, 1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return "mode" + std::to_string(p.param); });

namespace {

// One frame of the game's own picture, as RGB: the simulated game and the game of the handheld
// build draw it with the same function, so either handheld shows exactly this for frame `frame`.
std::vector<std::uint8_t> game_picture(int format, std::uint32_t frame, const std::string& label) {
    std::vector<std::uint8_t> fb(static_cast<std::size_t>(sim::kPictureBufferWidth) * sim::kPictureHeight * 4);
    const std::string counter = "FRAME " + std::to_string(frame);
    sim::draw_game_picture(fb.data(), static_cast<std::uint32_t>(format), frame, label.data(), label.size(),
                           counter.data(), counter.size());
    return sim::pixels_rgb(fb.data(), sim::kPictureWidth, sim::kPictureHeight, sim::kPictureBufferWidth, format);
}

// The frame of the game that a picture shows beneath whatever was drawn over it: the one whose
// own picture differs from it in the fewest pixels; `over` marks those pixels.
struct Beneath {
    std::uint32_t frame = 0;
    std::size_t count = ~std::size_t{0};
    std::vector<bool> over;
};

Beneath game_beneath(const std::vector<std::uint8_t>& shot, int format, const std::string& label) {
    Beneath best;
    const std::size_t pixels = static_cast<std::size_t>(sim::kPictureWidth) * sim::kPictureHeight;
    for (std::uint32_t frame = 0; frame < 1200 && best.count != 0; ++frame) {
        const std::vector<std::uint8_t> game = game_picture(format, frame, label);
        std::vector<bool> over(pixels);
        std::size_t count = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            over[i] = !std::equal(game.begin() + 3 * i, game.begin() + 3 * i + 3, shot.begin() + 3 * i);
            count += over[i];
        }
        if (count < best.count) best = {frame, count, std::move(over)};
    }
    return best;
}

std::vector<std::uint8_t> screen(const std::string& file) {
    std::vector<std::uint8_t> rgb;
    std::string error;
    EXPECT_TRUE(sim::read_png_rgb(file, sim::kPictureWidth, sim::kPictureHeight, rgb, error)) << error;
    rgb.resize(static_cast<std::size_t>(sim::kPictureWidth) * sim::kPictureHeight * 3);
    return rgb;
}

// A shot of the menu on PPSSPP against the simulator's of the same stick. The menu is where the
// simulator's shot differs from the game's own picture of the frame the game froze on there;
// PPSSPP must show the simulator's pixels there and, everywhere else, its own frozen frame.
struct MenuCompared {
    std::size_t menu_pixels = 0, menu_differs = 0, game_differs = 0;
    std::uint32_t frozen = 0; // the game's frame under the menu on PPSSPP
};

MenuCompared compare_menu(const std::string& sim_shot, const std::string& ppsspp_shot, int format) {
    const std::vector<std::uint8_t> sim_menu = screen(sim_shot);
    const std::vector<std::uint8_t> menu = screen(ppsspp_shot);
    const Beneath on_sim = game_beneath(sim_menu, format, "ALPHA");
    MenuCompared c;
    c.menu_pixels = on_sim.count;
    c.frozen = game_beneath(menu, format, "ALPHA").frame;
    const std::vector<std::uint8_t> frozen = game_picture(format, c.frozen, "ALPHA");
    for (std::size_t i = 0; i < on_sim.over.size(); ++i) {
        const auto want = on_sim.over[i] ? sim_menu.begin() + 3 * i : frozen.begin() + 3 * i;
        const bool same = std::equal(want, want + 3, menu.begin() + 3 * i);
        (on_sim.over[i] ? c.menu_differs : c.game_differs) += !same;
    }
    return c;
}

// The simulator drew a menu, and PPSSPP shows its pixels there and its own frozen frame of the
// game everywhere else.
void expect_the_simulators_menu(const MenuCompared& menu) {
    EXPECT_GT(menu.menu_pixels, 0u) << "no menu on the simulator";
    EXPECT_EQ(menu.menu_differs, 0u) << "pixels of the menu (" << menu.menu_pixels << ") that PPSSPP draws otherwise";
    EXPECT_EQ(menu.game_differs, 0u) << "pixels outside the menu that are not frame " << menu.frozen;
}

} // namespace

// The menu on PPSSPP, in the 32-bit pixel format and in a 16-bit one (5:5:5:1), opened by the
// hotkey of the quillomaret.ini beside the module (SELECT and START: the default, L + R + NOTE,
// cannot be pressed there). The menu is where the simulator's picture of the same stick differs
// from the game's own picture of the frame the game froze on: there PPSSPP shows the
// simulator's pixels, and everywhere else its own frozen frame of the game, which stands still
// while the menu is open. CROSS closes the menu: the game runs on from where it stood, and
// nothing of the menu is left. Three runs of the same road give the same menu, byte for byte.
class PpssppMenu : public ::testing::TestWithParam<int> {};

TEST_P(PpssppMenu, PaintsTheSimulatorsPixelsOverTheFrozenGame) {
    const int format = GetParam();
    CommandFolder f;
    f.write("menu.scn", two_images("PSP_CTRL_SELECT|PSP_CTRL_START", 2) +
                        "format " + std::to_string(format) + "\n"
                        "at 1500ms press SELECT START\n"
                        "at 2500ms shot menu.png\n"
                        "at 3200ms shot still.png\n"
                        "at 3500ms press CROSS\n"
                        "at 4500ms shot after.png\n"
                        "end 4600ms\n");
    const CommandResult sim = f.run({"run", "menu.scn", "--shots", "sim"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const int runs = format == 3 ? 3 : 1;
    for (int run = 0; run < runs; ++run) {
        const std::string out = "pp" + std::to_string(run);
        const CommandResult pp = f.run({"ppsspp", "menu.scn", "--out", out});
        ASSERT_EQ(pp.status, 0) << pp.out << pp.err;
        if (run > 0) {
            EXPECT_EQ(CommandFolder::slurp(f.path() + "/" + out + "/menu.png"),
                      CommandFolder::slurp(f.path() + "/pp0/menu.png"))
                << "run " << run << " drew another menu";
        }
    }

    const MenuCompared menu = compare_menu(f.path() + "/sim/menu.png", f.path() + "/pp0/menu.png", format);
    expect_the_simulators_menu(menu);

    EXPECT_EQ(screen(f.path() + "/pp0/still.png"), screen(f.path() + "/pp0/menu.png")) << "the game moved under the menu";
    const Beneath after = game_beneath(screen(f.path() + "/pp0/after.png"), format, "ALPHA");
    EXPECT_EQ(after.count, 0u) << "the game's frame " << after.frame << " does not show whole";
    EXPECT_GT(after.frame, menu.frozen);
}
// 3: 8:8:8:8; 1: 5:5:5:1.
INSTANTIATE_TEST_SUITE_P(Formats, PpssppMenu, ::testing::Values(3, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return "format" + std::to_string(p.param); });

// --serve, as a person uses it: the address it prints serves the page, the game runs on PPSSPP
// in real time with the plug-in and the stand-in, the keyboard's keys reach it as the
// handheld's buttons (serve_check.js says what is held), the hotkey of the quillomaret.ini
// beside the module pressed on the keyboard opens the menu over the game, which stands still
// until CROSS, and an interrupt ends it with status 0. The core's frame of the open menu shows
// the simulator's menu of the same stick over the frame the game froze on; its frame after
// CROSS shows the game whole again, at a later frame.
TEST(PpssppRun, ServeGivesThePageToPlayWithTheKeyboard) {
    CommandFolder f;
    const std::string stick = two_images("PSP_CTRL_SELECT|PSP_CTRL_START", 2);
    f.write("serve.scn", stick + "end 1s\n");
    f.write("menu.scn", stick + "at 1500ms press SELECT START\nat 2500ms shot menu.png\nend 2600ms\n");
    const CommandResult sim = f.run({"run", "menu.scn", "--shots", "sim"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::filesystem::create_directories(f.path() + "/served");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(f.path().c_str()) != 0) _exit(127);
        execl(QM_SIM, QM_SIM, "ppsspp", "serve.scn", "--serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::FILE* from = fdopen(out[0], "r");
    char line[256] = "";
    const bool got = std::fgets(line, sizeof line, from) != nullptr;
    std::string url = got ? std::string(line) : std::string();
    while (!url.empty() && url.back() == '\n') url.pop_back();
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    int checked = -1;
    if (got) {
        const std::string check = std::string("node ") + QM_SOURCE_DIR "/tests/ppsspp/serve_check.js '" + url +
                                  "' " QM_PPSSPP_HARNESS " " QM_CHROMIUM " '" + f.path() + "/served'";
        checked = std::system(check.c_str());
        EXPECT_EQ(checked, 0);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(from);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (checked != 0) return;

    const MenuCompared menu = compare_menu(f.path() + "/sim/menu.png", f.path() + "/served/menu.png", 3);
    expect_the_simulators_menu(menu);
    const Beneath after = game_beneath(screen(f.path() + "/served/after.png"), 3, "ALPHA");
    EXPECT_EQ(after.count, 0u) << "the game's frame " << after.frame << " does not show whole";
    EXPECT_GT(after.frame, menu.frozen);
}

// An extension that hands back an error code for the path (0x8002013A, as a handheld's loader
// binds an operation the extension lacks): on PPSSPP the menu opens with no path, as the
// simulator draws it, PPSSPP's log tells no access of the plug-in outside the handheld's memory,
// and RIGHT and CIRCLE switch nothing.
TEST(PpssppPath, AnErrorCodeIsNoPathAndNothingIsReadThere) {
    CommandFolder f;
    f.write("error.scn", two_images("PSP_CTRL_SELECT|PSP_CTRL_START", 0) +
                             "fail extension_get_image_path 0x8002013A\n"
                             "at 1s     press SELECT START\n"
                             "at 1500ms expect seen extension_get_image_path ret=0x8002013A\n"
                             "at 2s     shot menu.png\n"
                             "at 2500ms press RIGHT\n"
                             "at 3s     press CIRCLE\n"
                             "at 3500ms press CROSS\n"
                             "end 6s\n"
                             "expect unseen sctrlSEUmountUmd\n"
                             "expect unseen sctrlSEMountUmdFromFile\n"
                             "expect disc ms0:/ISO/Alpha.iso\n");
    const CommandResult sim = f.run({"run", "error.scn", "--shots", "sim"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const CommandResult pp = f.run({"ppsspp", "error.scn", "--out", "pp", "--keep-log"});
    EXPECT_EQ(pp.status, 0) << pp.out << pp.err;
    EXPECT_NE(pp.out.find("4 passed, 0 failed, 0 skipped"), std::string::npos) << pp.out;
    const MenuCompared menu = compare_menu(f.path() + "/sim/menu.png", f.path() + "/pp/menu.png", 3);
    expect_the_simulators_menu(menu);
    const std::string log = CommandFolder::slurp(f.path() + "/pp/ppsspp.log");
    ASSERT_NE(log.find("sceKernelCreateThread(QUILLOMARET"), std::string::npos) << "not PPSSPP's log of the run";
    EXPECT_EQ(log.find("Invalid access"), std::string::npos) << log;
}

// The project's scenarios that check themselves (tests/scenarios/, which `check` runs on the
// simulator) on PPSSPP: each plays there with none of its expectations failed, or is refused at
// the first line that asks what PPSSPP cannot do. A refused one plays nothing, so the table
// names the line and the reason, lest a refusal hide a scenario that could run.
TEST(PpssppScenarios, TheTreesScenariosPlayThereOrAreRefusedAtTheirLine) {
    const std::map<std::string, std::string> refused = {
        {"disc-hotkey.scn", ":9: PPSSPP's disc cannot be taken out or put in here"},
        {"every-button.scn", ":11: PPSSPP's port has no button HOME"},
        {"no-watcher.scn", ":6: PPSSPP cannot make sceKernelCreateThread fail"},
        {"path-error-code.scn", ":10: PPSSPP's port has no button NOTE"},
        {"stop-in-menu.scn", ":9: PPSSPP's port has no button NOTE"},
        {"switch-mode2.scn", ":15: PPSSPP's port has no button NOTE"},
    };
    const std::string folder = QM_SOURCE_DIR "/tests/scenarios/";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".scn") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& [name, why] : refused)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is gone from " << folder;
    CommandFolder f;
    int played = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const CommandResult r = f.run({"ppsspp", folder + name});
        if (const auto it = refused.find(name); it != refused.end()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(folder + name + it->second), std::string::npos) << r.err;
            continue;
        }
        ++played;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        int passed = -1, failed = -1, skipped = -1;
        const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
        std::sscanf(r.out.c_str() + (last == std::string::npos ? 0 : last + 1), "%d passed, %d failed, %d skipped",
                    &passed, &failed, &skipped);
        EXPECT_EQ(failed, 0) << r.out;
        EXPECT_GT(passed, 0) << "nothing was checked on PPSSPP: " << r.out;
    }
    EXPECT_GT(played, 0) << "no scenario of " << folder << " plays on PPSSPP";
}
