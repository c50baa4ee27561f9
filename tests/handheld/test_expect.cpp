// A scenario's expectations checked on the plug-in's run: what each kind reads from the devices,
// the kernel and the trace, what it says it found when it fails, and the part of the trace
// `seen` and `unseen` look at.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/devices/picture.h"
#include "sim/scenario/scenario.h"
#include "tests/devices/stick_folder.h"

namespace {

// A stick with two images, the first served, and the hotkey held from 1 s to 1.3 s.
const std::string kStick =
    "dir ms0:/ISO/\n"
    "file ms0:/ISO/a.iso label DISC_A\n"
    "file ms0:/ISO/b.iso label DISC_B\n"
    "mount ms0:/ISO/a.iso\n"
    "alarm 77\n"
    "at 1s press L R NOTE for 300ms\n";

// Each expectation's outcome, in the order checked: "" for one that held, otherwise what it
// found. The run ends at `cut` when one is given, as a played session does.
std::vector<std::string> outcomes(const std::string& text, const sim::RunOptions& options,
                                  std::optional<sim::Time> cut = std::nullopt) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::parse_scenario(text, "x.scn", scenario, error)) << error;
    sim::ScenarioRun run(scenario, options);
    EXPECT_EQ(run.boot(error), sim::ScenarioRun::Status::ok) << error;
    if (cut) run.run_to(*cut);
    else run.run();
    if (!options.keep_trace) {
        EXPECT_TRUE(run.handheld().trace().lines().empty());
    }
    std::vector<std::string> out;
    for (const sim::ExpectOutcome& o : run.devices().expectations.outcomes())
        out.push_back(o.ok ? "" : o.found);
    return out;
}

// The outcomes, the same whether the trace keeps its lines or, as in a long run, none: the
// expectations read each line as it is written.
std::vector<std::string> found(const std::string& text, sim::RunOptions options = {},
                               std::optional<sim::Time> cut = std::nullopt) {
    options.keep_trace = true;
    const std::vector<std::string> kept = outcomes(text, options, cut);
    options.keep_trace = false;
    EXPECT_EQ(outcomes(text, options, cut), kept) << text;
    return kept;
}

TEST(Expect, TheDevicesAsTheyAre) {
    EXPECT_EQ(found(kStick + "config 28 32 0\n"
                             "at 900ms expect disc ms0:/iso/A.ISO\n" // the stick's names ignore case
                             "at 900ms expect disc ms0:/ISO/b.iso\n"
                             "at 900ms expect disc none\n"
                             "at 900ms expect drive 0x32\n"
                             "at 2s press CIRCLE\n" // a.iso is selected: no switch
                             "end 6s\n"
                             "expect alarm 77\n"
                             "expect alarm 78\n"
                             "expect drive 0x32\n"),
              (std::vector<std::string>{"", "ms0:/ISO/a.iso", "ms0:/ISO/a.iso", "", "", "77", ""}));
    // A switch in mode 0 takes the disc out, sets the drive's status and mounts the new one.
    EXPECT_EQ(found(kStick + "config 28 32 0\n"
                             "at 2s press RIGHT\nat 2500ms press CIRCLE\nend 4s\n"
                             "expect disc ms0:/ISO/b.iso\nexpect drive 0x32\nexpect drive 1\n"),
              (std::vector<std::string>{"", "0x01", ""}));
    EXPECT_EQ(found("mount ms0:/a.iso\nend 1s\nexpect disc none\n"), (std::vector<std::string>{"ms0:/a.iso"}));
    EXPECT_EQ(found("disc no\nend 1s\nexpect disc none\nexpect drive 1\n"), (std::vector<std::string>{"", ""}));
}

TEST(Expect, ThreadStatesAsTheKernelHoldsThem) {
    // At 30 vertical blanks the watcher sleeps between its samples and GameMain's wait ends
    // when the timeline's does: GameMain is the first to get the CPU back. At 60 the watcher
    // reads the buttons without a pause, waiting for the hotkey's release: the timeline took
    // the CPU from it, and GameMain, ready at the same priority, waits its turn.
    const std::vector<std::string> got = found(kStick +
                                               "at 500490us expect thread GameMain running\n"
                                               "at 500490us expect thread QUILLOMARET waiting\n"
                                               "at 500490us expect thread Nobody waiting\n"
                                               "at 1000980us expect thread QUILLOMARET running\n"
                                               "at 1000980us expect thread GameMain ready\n"
                                               "at 1000980us expect thread GameMain running\n"
                                               "at 1500ms expect game suspended\n"
                                               "at 1500ms expect thread QUILLOMARET suspended\n"
                                               "at 1500ms spawn Later\n"
                                               "at 1600ms expect thread Later suspended\n" // the menu froze only those before it
                                               "at 2s press CROSS\n"
                                               "at 3s expect game suspended\n"
                                               "at 3s stop\n"
                                               "end 6s\n"
                                               "expect thread QUILLOMARET ended\n"
                                               "expect thread Later ready\n");
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "no thread named Nobody", "", "", "GameMain ready", "",
                                             "QUILLOMARET waiting", "Later waiting", got[9], "", "Later waiting"}));
    EXPECT_EQ(got[9].rfind("GameMain (id ", 0), 0u) << "a game thread is told with its id: " << got[9];
    EXPECT_EQ(found("game 0\nend 1s\nexpect game waiting\n"), (std::vector<std::string>{"the game has no threads"}));
}

// The menu is open from the module's request for the mounted image's path, which comes once
// the hotkey is let go, to the thaw after its closing draw.
TEST(Expect, MenuOpenFromThePathRequestToTheGameGoingOn) {
    const std::vector<std::string> got = found(kStick +
                                               "at 1300ms expect menu closed\n" // the release comes first
                                               "at 1301ms expect menu open\n"
                                               "at 2s press RIGHT\n"             // a pass that steps,
                                               "at 2150ms expect menu open\n"    // and draws again
                                               "at 3s press CROSS\n"
                                               "at 3100ms expect menu open\n"    // waits for the release
                                               "at 3150ms expect menu closed\n"  // the closing draw is done
                                               "at 3150ms expect game waiting\n" // and the game runs on
                                               "at 5s expect menu open\n"
                                               "end 7s\n"
                                               "expect menu closed\n");
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "", "", "", "", "menu closed", ""}));
}

TEST(Expect, SeenAndUnseenSinceThePreviousTime) {
    EXPECT_EQ(found(kStick + "at 1s expect seen load file=ms0:/seplugins/quillomaret.prx\n"
                             "at 1s expect seen started ret=0\n" // one time, one part of the trace
                             "at 1s expect seen sceIoOpen ms0:/seplugins/quillomaret.ini 1 0x1FF ret=0x80010002\n"
                             "at 1s expect seen sceIoOpen * * 511 ret=-2147418110\n"
                             "at 1s expect unseen sceIoOpen ret=0\n"
                             "at 1s expect seen buttons held=0x1800300\n"
                             "at 2s expect unseen sceIoOpen\n"
                             "at 2s expect seen sceIoOpen\n"
                             "at 2s expect unseen sceKernelResumeThread\n" // the menu is still open
                             "end 3s\n"),
              (std::vector<std::string>{"", "", "", "", "", "", "", "none since 1s", ""}));
    const std::vector<std::string> unseen = found(kStick + "at 1200ms expect unseen sceSysconReadAlarm\nend 2s\n");
    ASSERT_EQ(unseen.size(), 1u);
    EXPECT_EQ(unseen[0], "");
    // A run ended sooner never checks the times it cut off: the end's part of the trace is
    // from the last time checked.
    EXPECT_EQ(found(kStick + "at 1s expect seen started\n"
                             "at 3s expect seen sceKernelDelayThread\n"
                             "end 5s\n"
                             "expect seen sceKernelDelayThread ret=0\n"
                             "expect unseen load\n"
                             "expect seen started\n",
                    {}, 2000000),
              (std::vector<std::string>{"", "", "", "none since 1s"}));
}

// A busy poll of identical calls is folded into lines of the trace, each told as the timeline
// takes the CPU: each part of the trace sees the calls made in it, and a part in which the
// timeline kept the CPU sees none.
TEST(Expect, ABusyPollIsSeenInEachPartItCalledIn) {
    const std::string busy = "sceCtrlPeekBufferPositive out=25166592"; // the release wait's reads
    EXPECT_EQ(found("at 1s hold L R NOTE\n"
                    "at 1100ms expect seen " + busy + "\n"
                    "at 1200ms expect seen " + busy + "\n" // more calls of the same poll
                    "at 1200001us expect unseen " + busy + "\n" // none since: the timeline kept the CPU
                    "at 1250ms expect seen " + busy + "\n"
                    "at 1250001us release\n"
                    "at 1250001us expect unseen " + busy + "\n"
                    "at 1250001us expect seen buttons held=0x1000000\n"
                    "at 1250001us expect seen state state=ready\n" // no thread changed: the timeline kept the CPU
                    "end 2s\n"),
              (std::vector<std::string>{"", "", "", "", "", "", "none since 1250ms"}));
}

bool write_black(const std::string& file, int width, int height) {
    std::string error;
    return sim::write_png_rgb(file, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3)), width,
                              height, error);
}

TEST(Expect, AShotComparedPixelByPixel) {
    StickFolder shots;
    const std::string dir = shots.path();
    ASSERT_TRUE(write_black(dir + "/small.png", 2, 1));
    ASSERT_TRUE(write_black(dir + "/black.png", 480, 272));
    sim::RunOptions options;
    options.shots = dir;
    const std::vector<std::string> got =
        found("display none\nmount ms0:/a.iso\n"
              "at 1s expect shot " + dir + "/black.png\n"
              "end 2s\n",
              options);
    EXPECT_EQ(got, (std::vector<std::string>{""})) << "no frame buffer shows black";

    const std::vector<std::string> game =
        found(kStick + "at 500ms shot game.png\n"
                       "at 500ms expect shot " + dir + "/game.png\n"
                       "at 700ms expect shot " + dir + "/game.png\n" // the picture moves
                       "at 700ms expect shot " + dir + "/game.png differ 130560\n" // every pixel may
                       "at 700ms expect shot " + dir + "/small.png\n"
                       "at 700ms expect shot " + dir + "/none.png\n"
                       "end 2s\n",
              options);
    ASSERT_EQ(game.size(), 5u);
    EXPECT_EQ(game[0], "");
    EXPECT_NE(game[1].find(" pixels differ, the first at x "), std::string::npos) << game[1];
    EXPECT_EQ(game[2], "");
    // A failed one writes what the display showed beside the picture it was held to, by the
    // expectation's line where several hold one picture, and names it.
    const std::string shown = "; the picture shown is " + dir;
    EXPECT_NE(game[1].find(shown + "/game.9.actual.png"), std::string::npos) << game[1];
    EXPECT_EQ(game[3], dir + "/small.png is 2 x 1, not 480 x 272" + shown + "/small.actual.png");
    EXPECT_EQ(game[4], dir + "/none.png: cannot read: No such file or directory" + shown + "/none.actual.png");
    // The picture written is the one compared: it differs from the reference by as many pixels
    // as were told.
    std::vector<std::uint8_t> reference, actual;
    std::string error;
    ASSERT_TRUE(sim::read_png_rgb(dir + "/game.png", 480, 272, reference, error)) << error;
    ASSERT_TRUE(sim::read_png_rgb(dir + "/game.9.actual.png", 480, 272, actual, error)) << error;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < reference.size(); i += 3)
        differ += reference[i] != actual[i] || reference[i + 1] != actual[i + 1] || reference[i + 2] != actual[i + 2];
    EXPECT_EQ(game[1].substr(0, game[1].find(' ')), std::to_string(differ));
}

} // namespace
