// The scenario writer: what it writes parses back to the record it was written from, every
// field of it, and writing that again gives the same text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "sim/scenario/scenario.h"

namespace {

using sim::Scenario;

// Every field but the line numbers.
auto fields(const sim::ScenarioFile& f) { return std::tie(f.path, f.label, f.size); }
auto fields(const sim::ScenarioEntry& e) { return std::tie(e.path); }
auto fields(const sim::ScenarioFail& f) { return std::tie(f.operation, f.value, f.call); }
auto fields(const sim::ScenarioExpect& x) {
    return std::tie(x.kind, x.text, x.open, x.state, x.value, x.call, x.args, x.members, x.words);
}
auto fields(const sim::ScenarioEvent& e) {
    return std::make_tuple(e.time, e.kind, e.buttons, e.text, e.disc, fields(e.fail), fields(e.expect));
}

template <class T>
void expect_same_list(const std::vector<T>& a, const std::vector<T>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(fields(a[i]) == fields(b[i])) << what << " " << i;
}

void expect_same(const Scenario& a, const Scenario& b) {
    expect_same_list(a.files, b.files, "file");
    expect_same_list(a.dirs, b.dirs, "dir");
    expect_same_list(a.links, b.links, "link");
    expect_same_list(a.fails, b.fails, "fail");
    expect_same_list(a.timeline, b.timeline, "event");
    expect_same_list(a.expects, b.expects, "expect");
    EXPECT_EQ(a.module_line != 0, b.module_line != 0) << "a module line, or the stick's plug-in list";
    EXPECT_EQ(std::tie(a.module, a.prx, a.ini, a.config, a.mount, a.path, a.format, a.display, a.clock, a.alarm,
                       a.game, a.disc, a.end),
              std::tie(b.module, b.prx, b.ini, b.config, b.mount, b.path, b.format, b.display, b.clock, b.alarm,
                       b.game, b.disc, b.end));
}

TEST(ScenarioWrite, WhatIsWrittenParsesBackToTheSameRecord) {
    const char* const cases[] = {
        // Only an end: every default, and no module line.
        "end 0s\n",
        // The default module named.
        "module ms0:/seplugins/quillomaret.prx\nend 1s\n",
        // Every set-up directive, the stick's entries interleaved, texts that need escapes and
        // blanks at their ends, a config word written in parts.
        "dir ms0:/ISO/\n"
        "file ms0:/ISO/a.iso label GAME_A size 0x10000\n"
        "link ms0:/ISO/c.iso\n"
        "file ms0:/ISO/empty.bin\n"
        "file ms0:/ISO/zeros.bin size 12\n"
        "dir ms0:/ISO/sub\n"
        "module ms0:/seplugins/tools/qm.prx prx build/handheld/quillomaret.prx\n"
        "ini  \\x20PSP_CTRL_HOME|PSP_CTRL_NOTE\\r\\n\\tx \\\\ #\\x7e\\x00\\xFF\\x20\n"
        "config 0 32 0x47434558\nconfig 4 16 2\nconfig 343 8 255\nconfig 1 8 0\n"
        "mount ms0:/ISO/a.iso\n"
        "path \\t has # a tab\\t\n"
        "format 0\ndisplay none\nclock 4294967295\nalarm 0x2000\ngame 0\ndisc no\n"
        "fail sceIoDopen\nfail sceIoOpen -1 call 3\nfail extension_get_image_path call 1\n"
        "end 10s\n",
        // No module, an empty path, and every event, at equal times in file order.
        "module none\npath\n"
        "at 1s press L R NOTE for 250us\n"
        "at 1s hold psp_ctrl_start\n"
        "at 1000250us release\n"
        "at 2s release START\n"
        "at 2s shot sub/menu.png\n"
        "at 3s disc no\nat 3s disc yes\n"
        "at 4s fail sceKernelDelayThread 0x80010002 call 2\nat 4s heal sceKernelDelayThread\n"
        "at 5s spawn Helper\nat 6s stop\nat 7s power\n"
        "at 1s expect menu open\nat 2s expect thread  Watcher waiting   # the watcher\n"
        "at 2s expect seen sceIoOpen ms0:/x * mode=0x1 ret=-1\nat 3s expect shot pics/menu.png differ 12\n"
        "expect disc ms0:/ISO/a.iso\nexpect game suspended\nexpect alarm 0x10\nexpect drive 2\n"
        "expect unseen shot file=a.png\nexpect shot end.png\nexpect disc none\n"
        "end 7s\n",
    };
    for (const char* text : cases) {
        Scenario first, second;
        std::string error;
        ASSERT_TRUE(sim::parse_scenario(text, "t.scn", first, error)) << error;
        const std::string written = sim::write_scenario(first);
        ASSERT_TRUE(sim::parse_scenario(written, "w.scn", second, error)) << error << "\n" << written;
        expect_same(first, second);
        EXPECT_EQ(sim::write_scenario(second), written);
    }
}

TEST(ScenarioWrite, EachPressIsItsHoldAndRelease) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("at 1500ms press l r note\nat 2s release\nend 3s\n", "t.scn", s, error)) << error;
    const std::string written = sim::write_scenario(s);
    EXPECT_NE(written.find("\nat 1500ms hold L R NOTE\nat 1600ms release L R NOTE\nat 2s release\nend 3s\n"),
              std::string::npos)
        << written;
}

} // namespace
