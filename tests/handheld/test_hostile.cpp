// Hostile input from outside the plug-in, on the simulated handheld: reported image paths
// that fill or overflow the path buffer or name no directory, names with bytes above 0x7F and
// control bytes, an extension record of all 0xFF, a hotkey file of 64 KiB (every button held at
// once is a scenario that checks itself, tests/scenarios/every-button.scn). Each run must end
// with the game running again, the wake alarm as it was and no access outside the plug-in's
// buffers (which the sanitizer build checks on every run).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/scenario/scenario.h"
#include "tests/handheld/scenario_boot.h"

namespace {

using Json = sim::JsonLine;

// Two images and a text file in ms0:/ISO/, the first served, the wake alarm at 77.
const std::string kStick =
    "dir ms0:/ISO/\n"
    "file ms0:/ISO/a.iso label DISC_A\n"
    "file ms0:/ISO/b.iso label DISC_B\n"
    "file ms0:/ISO/notes.txt\n"
    "mount ms0:/ISO/a.iso\n"
    "alarm 77\n"
    "clock 1000\n";

// The hotkey, the next name and a switch.
const std::string kSwitch = "at 1s press L R NOTE for 300ms\n"
                            "at 2s press RIGHT\n"
                            "at 3s press CIRCLE\n"
                            "end 8s\n";

struct Boot : ScenarioBoot {
    explicit Boot(const std::string& text) : ScenarioBoot(text, "hostile.scn") {}

    // The module's calls of one operation.
    std::vector<const Json*> calls(const std::string& op) const {
        std::vector<const Json*> out;
        for (const Json& j : lines)
            if (j.value("call", "") == op) out.push_back(&j);
        return out;
    }
    const Json& end() const { return lines.back(); }
    std::string mounted() const {
        const Json& m = end().at("mounted");
        return m.is_null() ? "" : sim::json_bytes(m);
    }
    // The game runs again and the wake alarm is the one from before the menu.
    void expect_given_back(const std::string& what) const {
        EXPECT_TRUE(end().at("suspended").empty()) << what;
        EXPECT_EQ(end().at("alarm").get<std::int64_t>(), 77) << what;
        EXPECT_EQ(calls("sceSysconWriteAlarm").back()->at("args")[0].get<std::int64_t>(), 77)
            << what;
    }

};

std::string arg0(const Json* call) { return sim::json_bytes(call->at("args")[0]); }

// A path of exactly 255 bytes fits with its NUL and is scanned; from 256 bytes on it is cut and
// may name another directory, so it is shown but nothing is listed and CIRCLE switches nothing;
// without a '/' there is no directory to list. One test a path, as each boots the handheld twice
// over with the module image.
const std::string kDir = "ms0:/ISO/";

struct ReportedPath {
    std::string path;
    bool scanned;
};

void PrintTo(const ReportedPath& c, std::ostream* out) {
    *out << c.path.size() << " bytes: " << c.path.substr(0, 12);
}

class HostileReportedPath : public testing::TestWithParam<ReportedPath> {};

TEST_P(HostileReportedPath, FillsOrOverflowsTheBufferOrNamesNoDirectory) {
    const ReportedPath& c = GetParam();
    Boot b(kStick + "path " + c.path + "\n" + kSwitch);
    ASSERT_EQ(b.calls("extension_get_image_path").size(), 1u);
    EXPECT_EQ(b.calls("sceIoDopen").size(), c.scanned ? 1u : 0u);
    if (c.scanned) {
        EXPECT_EQ(arg0(b.calls("sceIoDopen")[0]), kDir);
        // The reported name is not among the listed ones: RIGHT goes from the first name to
        // the second, and CIRCLE mounts it.
        EXPECT_EQ(b.mounted(), "ms0:/ISO/B.ISO");
    } else {
        EXPECT_TRUE(b.calls("sctrlSEUmountUmd").empty());
        EXPECT_EQ(b.mounted(), "ms0:/ISO/a.iso");
    }
    b.expect_given_back(c.path.substr(0, 12));
}

INSTANTIATE_TEST_SUITE_P(ReportedPaths, HostileReportedPath,
                         testing::Values(ReportedPath{kDir + std::string(255 - kDir.size(), 'p'), true},
                                         ReportedPath{kDir + std::string(256 - kDir.size(), 'p'), false},
                                         ReportedPath{kDir + std::string(300 - kDir.size(), 'p'), false},
                                         ReportedPath{"a.iso", false}),
                         [](const auto& c) {
                             return c.param.path.find('/') == std::string::npos
                                        ? std::string("noSlash")
                                        : "bytes" + std::to_string(c.param.path.size());
                         });

TEST(HostileInput, NamesWithHighAndControlBytesAreListedDrawnAndMounted) {
    const std::string odd = "ms0:/ISO/\x01\x1f\x7f\x80\xc3\xa9\xff.iso";
    Boot b("dir ms0:/ISO/\n"
           "file ms0:/ISO/a.iso label DISC_A\n"
           "file " + odd + " label DISC_ODD\n"
           "mount ms0:/ISO/a.iso\nalarm 77\nclock 1000\n" + kSwitch);
    ASSERT_EQ(b.calls("sctrlSEMountUmdFromFile").size(), 1u);
    EXPECT_EQ(arg0(b.calls("sctrlSEMountUmdFromFile")[0]), odd);
    EXPECT_EQ(b.mounted(), odd);
    EXPECT_EQ(b.run->devices().game.disc_text(), "DISC_ODD");
    b.expect_given_back("odd names");
}

TEST(HostileInput, AnExtensionRecordOfAll0xFFNamesNoModeAndSwitchesNothingIn) {
    // Magic 0xFFFFFFFF lies below the threshold of the 16-bit mode field, so the mode is the
    // word at 28: -1, no driver's. The switch takes the disc out and mounts nothing.
    std::string config;
    for (int offset = 0; offset < 344; ++offset)
        config += "config " + std::to_string(offset) + " 8 0xFF\n";
    Boot b(kStick + config + kSwitch);
    EXPECT_EQ(b.calls("sctrlSEUmountUmd").size(), 1u);
    EXPECT_TRUE(b.calls("sctrlSEMountUmdFromFile").empty());
    EXPECT_TRUE(b.calls("extension_set_image_path").empty());
    EXPECT_TRUE(b.calls("sceIoDevctl").empty());
    EXPECT_TRUE(b.calls("scePowerRequestSuspend").empty());
    b.expect_given_back("all 0xFF");
}

TEST(HostileInput, AHotkeyFileOf64KiBIsReadOnceAndOnlyItsFirstLineCounts) {
    struct Case {
        std::string what, ini;
    } cases[] = {
        // A first line far longer than the read: only its first 255 bytes count.
        {"one line", "PSP_CTRL_START|" + std::string(65536 - 15, 'x')},
        // A short first line, then 64 KiB that is never read.
        {"two lines", "PSP_CTRL_START\\n" + std::string(65536, '|')},
    };
    for (const Case& c : cases) {
        Boot b(kStick + "ini " + c.ini + "\n" +
               "at 1s press START for 300ms\nat 2s press RIGHT\nat 3s press CIRCLE\nend 8s\n");
        ASSERT_EQ(b.calls("sceIoRead").size(), 1u) << c.what;
        EXPECT_EQ(b.calls("sceIoRead")[0]->at("args")[2].get<std::int64_t>(), 256) << c.what;
        EXPECT_EQ(b.mounted(), "ms0:/ISO/B.ISO") << c.what; // START alone is the hotkey
        b.expect_given_back(c.what);
    }
}

} // namespace
