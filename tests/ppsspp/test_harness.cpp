// The harness's side of a run on PPSSPP, without PPSSPP: what a scenario is refused for, the
// stick and the frames it becomes, and the checks of the expectations against what a driver
// wrote (marks, the stand-in's log, the disc file, pictures).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sim/devices/picture.h"
#include "tests/devices/stick_folder.h"
#include "tools/ppsspp/harness.h"

namespace {

sim::Scenario parse(const std::string& text) {
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(sim::parse_scenario(text, "t.scn", s, error)) << error;
    return s;
}

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

void spit(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Module images that are only copied: any bytes do.
struct FakeFiles {
    StickFolder folder;
    ppsspp::Files files;
    FakeFiles() {
        files.plugin = folder.path() + "/quillomaret.prx";
        files.extension = folder.path() + "/extension.prx";
        files.game = folder.path() + "/game.prx";
        spit(files.plugin, "PLUGIN");
        spit(files.extension, "EXTENSION");
        spit(files.game, "GAME");
    }
};

TEST(Refused, TheLineOfWhatPpssppCannotPlay) {
    struct Case {
        const char* line;
        const char* why; // "" when it plays
    } cases[] = {
        {"at 1s press L R NOTE", "t.scn:2: PPSSPP's port has no button NOTE"},
        {"at 1s hold HOME", "t.scn:2: PPSSPP's port has no button HOME"},
        {"at 1s release VOLUP", "t.scn:2: PPSSPP's port has no button VOLUP"},
        {"at 1s press SCREEN for 200ms", "t.scn:2: PPSSPP's port has no button SCREEN"},
        {"at 1s release", ""}, // every button, those the port lacks among them
        {"at 1s press L R SELECT START UP DOWN LEFT RIGHT CIRCLE CROSS SQUARE TRIANGLE", ""},
        {"at 1s stop", "t.scn:2: PPSSPP does not call a plug-in's module_stop"},
        {"at 1s disc no", "t.scn:2: PPSSPP's disc cannot be taken out or put in here"},
        {"at 1s spawn Other", "t.scn:2: PPSSPP cannot start a thread of another module here"},
        {"at 1s fail sceIoOpen", "t.scn:2: PPSSPP cannot make sceIoOpen fail"},
        {"fail sceIoDopen call 2", "t.scn:2: PPSSPP cannot make sceIoDopen fail"},
        {"fail extension_get_image_path 0x8002013A", ""}, // the stand-in's own operation
        {"fail sctrlSEUmountUmd -1 call 2", ""},
        {"at 1s fail sctrlSEUmountUmd", "t.scn:2: PPSSPP cannot make sctrlSEUmountUmd fail from a time on"},
        {"module none\nfail sctrlSEUmountUmd", "t.scn:3: no stand-in serves sctrlSEUmountUmd to fail it"},
        {"link ms0:/ISO/x.iso", "t.scn:2: PPSSPP's memory stick holds no entry that lists as a link"},
        {"display none", "t.scn: display none: PPSSPP's display always has its frame buffer"},
        {"at 1s shot a.png", ""},
    };
    for (const Case& c : cases) {
        const std::string why = ppsspp::refused(parse(std::string("end 2s\n") + c.line + "\n"), "t.scn");
        if (!*c.why) EXPECT_EQ(why, "") << c.line;
        else EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why) << c.line;
    }
    std::string many = "end 2s\n";
    for (int i = 1; i <= 17; ++i) many += "fail sctrlSEUmountUmd call " + std::to_string(i) + "\n";
    EXPECT_EQ(ppsspp::refused(parse(many), "t.scn"), "t.scn:18: the stand-in takes at most 16 fail lines");
    // The first refused line is told, whatever its kind.
    EXPECT_EQ(ppsspp::refused(parse("end 2s\nat 1s stop\nat 1500ms press NOTE\nlink ms0:/a\n"), "t.scn"),
              "t.scn:2: PPSSPP does not call a plug-in's module_stop");
}

TEST(Prepare, TheStickHoldsTheStandInItsSettingsThePluginAndItsListedPath) {
    FakeFiles f;
    StickFolder work;
    const sim::Scenario s = parse("dir ms0:/ISO/\n"
                                  "file ms0:/ISO/a.iso label DISC_A\n"
                                  "module ms0:/seplugins/quillomaret.prx\n"
                                  "ini PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER\\n\n"
                                  "config 0 32 0x4745455C\n"
                                  "config 4 16 2\n"
                                  "mount ms0:/ISO/a.iso\n"
                                  "path \\x20odd\\tpath\n"
                                  "fail extension_get_image_path 0x8002013A call 2\n"
                                  "fail sctrlSEUmountUmd -1\n"
                                  "format 1\n"
                                  "end 1s\n");
    ppsspp::Run run;
    std::string error;
    ASSERT_TRUE(ppsspp::prepare(s, "t.scn", f.files, work.path(), run, error)) << error;
    const std::string stick = work.path() + "/stick/";
    EXPECT_TRUE(run.stand_in);
    EXPECT_EQ(slurp(stick + "seplugins/quillomaret.prx"), "PLUGIN");
    EXPECT_EQ(slurp(stick + "seplugins/quillomaret.ini"), "PSP_CTRL_LTRIGGER|PSP_CTRL_RTRIGGER\n");
    EXPECT_EQ(slurp(stick + "seplugins/game.txt"), "ms0:/seplugins/quillomaret.prx 1\n");
    EXPECT_EQ(slurp(stick + "PSP/PLUGINS/quillomaret-extension/extension.prx"), "EXTENSION");
    EXPECT_NE(slurp(stick + "PSP/PLUGINS/quillomaret-extension/plugin.ini").find("filename=extension.prx\n"),
              std::string::npos);
    // The record's words as 32-bit fields (the 16-bit field at 4 is the low half of its word),
    // the mount and the path with the escapes that keep its blanks and tab.
    EXPECT_EQ(slurp(stick + "extension/settings.txt"),
              "config 0 32 1195722076\nconfig 4 32 2\nmount ms0:/ISO/a.iso\npath \\x20odd\\tpath\n"
              "fail extension_get_image_path 2147615034 call 2\nfail sctrlSEUmountUmd 4294967295\n");
    EXPECT_EQ(slurp(stick + "game/settings.txt"), "format 1\n");
    EXPECT_EQ(std::filesystem::file_size(stick + "ISO/a.iso"), sim::ScenarioImageMinSize);
    EXPECT_EQ(run.plan["game"], f.files.game);
}

TEST(Prepare, ModuleNoneIsPpssppsOwnPluginWithNoStandIn) {
    FakeFiles f;
    StickFolder work;
    ppsspp::Run run;
    std::string error;
    ASSERT_TRUE(ppsspp::prepare(parse("module none\nend 1s\nexpect disc none\n"), "t.scn", f.files, work.path(), run,
                                error))
        << error;
    EXPECT_FALSE(run.stand_in);
    EXPECT_EQ(slurp(work.path() + "/stick/PSP/PLUGINS/quillomaret/quillomaret.prx"), "PLUGIN");
    EXPECT_FALSE(std::filesystem::exists(work.path() + "/stick/seplugins/game.txt"));
    EXPECT_FALSE(std::filesystem::exists(work.path() + "/stick/game/settings.txt")); // format 3, the game's own
    ASSERT_EQ(run.checks.size(), 1u);
    EXPECT_EQ(run.checks[0].status, ppsspp::Check::Status::skipped);
}

TEST(Prepare, TimesBecomeTheFramesAfterWhichTheyAct) {
    FakeFiles f;
    StickFolder work;
    ppsspp::Run run;
    std::string error;
    ASSERT_TRUE(ppsspp::prepare(parse("at 1500ms press L R for 100ms\n"
                                      "at 1550ms hold CIRCLE\n"
                                      "at 2s shot menu.png\n"
                                      "at 2s expect menu open\n"
                                      "at 2s expect seen sctrlSEUmountUmd\n"
                                      "at 16683us expect disc none\n"
                                      "end 3s\n"
                                      "expect shot ref.png\n"),
                                "t.scn", f.files, work.path(), run, error))
        << error;
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"frame": 1, "mark": 1},
        {"frame": 90, "hold": ["L", "R"]},
        {"frame": 93, "hold": ["L", "R", "CIRCLE"]},
        {"frame": 96, "hold": ["CIRCLE"]},
        {"frame": 120, "shot": "scenario/menu.png"},
        {"frame": 120, "mark": 2},
        {"frame": 180, "mark": 3},
        {"frame": 180, "shot": "expect/8.png"}
    ])");
    EXPECT_EQ(run.plan["events"], expected);
    EXPECT_EQ(run.plan["end"], 180);
    // In the timeline's order: the disc (16683us), the menu and the call (2s), the end's shot.
    ASSERT_EQ(run.checks.size(), 4u);
    EXPECT_EQ(run.checks[0].mark, 1);
    EXPECT_EQ(run.checks[1].found, "PPSSPP shows no state of the plug-in's menu"); // told as skipped
    EXPECT_EQ(run.checks[1].mark, 2);
    EXPECT_EQ(run.checks[2].found, ""); // the extension's call: checked
    EXPECT_TRUE(run.checks[3].at_end);
    EXPECT_EQ(run.checks[3].shot, "expect/8.png");
}

TEST(LogLine, FieldsAndResultAsTheStandInWritesThem) {
    ppsspp::LogLine l;
    ASSERT_TRUE(ppsspp::parse_log_line("9\textension_set_image_path\t\"ms0:/ISO/b.iso\"\t=0", l));
    EXPECT_EQ(l.what, "extension_set_image_path");
    EXPECT_EQ(l.fields, std::vector<std::string>{"\"ms0:/ISO/b.iso\""});
    EXPECT_EQ(l.result, "0");
    ASSERT_TRUE(ppsspp::parse_log_line("5\tready", l));
    EXPECT_EQ(l.what, "ready");
    EXPECT_TRUE(l.fields.empty());
    EXPECT_FALSE(ppsspp::parse_log_line("ready", l));
    EXPECT_FALSE(ppsspp::parse_log_line("x\tready", l));

    struct Case {
        const char* field;
        const char* expected;
        bool match;
    } cases[] = {
        {"1", "1", true},
        {"1", "0x1", true},
        {"-2147418090", "0x80010016", true},
        {"0x08A01234", "0x8a01234", true},
        {"0x08A01234", "*", true},
        {"2", "1", false},
        {"\"ms0:/ISO/a.iso\"", "ms0:/ISO/a.iso", true},
        {"\"ms0:/ISO/a.iso\"", "ms0:/iso/a.iso", false}, // a string by its bytes
        {"\"a\\\"b\\\\c\\x09\"", "a\"b\\c\t", true},
        {"\"ms0:/ISO/a.iso\"...", "ms0:/ISO/a.iso", true},   // cut after 600 bytes
        {"null", "null", true},
        {"null", "0", false},
        {"\"1\"", "1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ppsspp::log_field_matches(c.field, c.expected), c.match) << c.field << " " << c.expected;
}

// A driver's results by hand: two marks, the log growing between them, the disc file.
TEST(Evaluate, ChecksAgainstTheMarksAndPictures) {
    FakeFiles f;
    StickFolder work;
    // The reference picture: black, one red pixel.
    std::vector<std::uint8_t> rgb(480 * 272 * 3, 0);
    rgb[0] = 255;
    std::string error;
    ASSERT_TRUE(sim::write_png_rgb(work.path() + "/ref.png", rgb, 480, 272, error)) << error;
    ppsspp::Run run;
    const sim::Scenario s = parse("module ms0:/seplugins/q.prx\n"
                                  "at 1s expect seen extension_get_image_path ret=ms0:/ISO/a.iso\n"
                                  "at 1s expect unseen sctrlSEUmountUmd\n"
                                  "at 1s expect disc ms0:/ISO/A.ISO\n"
                                  "at 2s expect seen sctrlSEUmountUmd\n"
                                  "at 2s expect seen extension_get_image_path\n"
                                  "at 2s expect seen sctrlSESetDiscOut 0\n"
                                  "at 2s expect disc ms0:/ISO/b.iso\n"
                                  "at 2s expect shot " + work.path() + "/ref.png\n"
                                  "at 2s expect shot " + work.path() + "/ref.png differ 1\n"
                                  "end 2s\n");
    ASSERT_TRUE(ppsspp::prepare(s, "t.scn", f.files, work.path(), run, error)) << error;
    const std::string log1 = "1\tboot\t0\t\"ms0:/ISO/a.iso\"\t\"ms0:/ISO/a.iso\"\n5\tready\n"
                             "6\textension_get_image_path\t=\"ms0:/ISO/a.iso\"\n";
    const std::string log2 = log1 + "7\tsctrlSEUmountUmd\t=0\n8\tsctrlSESetDiscOut\t1\t=0\n";
    auto b64 = [](const std::string& text) {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += 3) {
            std::uint32_t v = static_cast<std::uint8_t>(text[i]) << 16;
            if (i + 1 < text.size()) v |= static_cast<std::uint8_t>(text[i + 1]) << 8;
            if (i + 2 < text.size()) v |= static_cast<std::uint8_t>(text[i + 2]);
            out += a[v >> 18 & 63];
            out += a[v >> 12 & 63];
            out += i + 1 < text.size() ? a[v >> 6 & 63] : '=';
            out += i + 2 < text.size() ? a[v & 63] : '=';
        }
        return out;
    };
    nlohmann::json marks = nlohmann::json::array();
    marks.push_back({{"mark", 1}, {"frame", 60}, {"files", {b64(log1), b64("ms0:/ISO/a.iso\n")}}});
    marks.push_back({{"mark", 2}, {"frame", 120}, {"files", {b64(log2), b64("ms0:/ISO/b.iso")}}});
    marks.push_back({{"mark", 3}, {"frame", 120}, {"files", {b64(log2), b64("ms0:/ISO/b.iso\n")}}});
    spit(work.path() + "/out/marks.json", marks.dump());
    spit(work.path() + "/out/files/0", log2);
    std::vector<std::uint8_t> shown(480 * 272 * 3, 0); // black: one pixel differs
    std::filesystem::create_directories(work.path() + "/out/shots/expect");
    ASSERT_TRUE(sim::write_png_rgb(work.path() + "/out/shots/" + run.checks[7].shot, shown, 480, 272, error));
    ASSERT_TRUE(sim::write_png_rgb(work.path() + "/out/shots/" + run.checks[8].shot, shown, 480, 272, error));
    ASSERT_TRUE(ppsspp::evaluate(work.path(), run, error)) << error;
    using S = ppsspp::Check::Status;
    const S want[] = {S::ok, S::ok, S::ok, S::ok, S::failed, S::failed, S::failed, S::failed, S::ok};
    ASSERT_EQ(run.checks.size(), std::size(want));
    for (std::size_t i = 0; i < run.checks.size(); ++i)
        EXPECT_EQ(run.checks[i].status, want[i]) << run.checks[i].expect->words << ": " << run.checks[i].found;
    EXPECT_EQ(run.checks[4].found, "no such line in the stand-in's log"); // its call came before 1s
    EXPECT_EQ(run.checks[6].found, "a disc file being written");          // no line feed yet
    EXPECT_EQ(run.checks[7].found, "1 pixels that differ");
    EXPECT_TRUE(run.stand_in_ready);
}

} // namespace
