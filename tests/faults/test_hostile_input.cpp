// Hostile input on the simulated handheld: listings, image paths, the extension's record, the
// button word and the hotkey file as no well-behaved system gives them. In every case the
// plug-in opens and closes its menu, leaves the game running and the alarm as it was, and
// draws nothing outside the 480 columns of the screen; the sanitizer build proves it neither
// reads nor writes outside its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/trace/json_read.h"
#include "sim/scenario/scenario.h"

namespace {

using Json = sim::JsonLine;

// Two images in ms0:/ISO/, the first served, the alarm at 77; the hotkey at 100 ms, then the
// buttons each case gives, and the menu's three seconds after.
const std::string kStick =
    "file ms0:/ISO/a.iso label DISC_A\n"
    "file ms0:/ISO/b.iso label DISC_B\n"
    "mount ms0:/ISO/a.iso\n"
    "alarm 77\n"
    "end 5s\n";
const std::string kHotkey = "at 100ms press L R NOTE\n";

struct Boot {
    Boot(const std::string& text, const std::function<void(sim::ScenarioRun&)>& set_up = {}) {
        std::string error;
        EXPECT_TRUE(sim::parse_scenario(text, "hostile.scn", scenario, error)) << error;
        run = std::make_unique<sim::ScenarioRun>(scenario, sim::RunOptions{});
        EXPECT_EQ(run->boot(error), sim::ScenarioRun::Status::ok) << error;
        if (set_up) set_up(*run);
        run->run();
        for (const std::string& l : run->handheld().trace().lines()) lines.push_back(Json::parse(l));
    }

    std::vector<const Json*> calls(const std::string& op) const {
        std::vector<const Json*> out;
        for (const Json& j : lines)
            if (j.value("call", "") == op) out.push_back(&j);
        return out;
    }
    sim::Devices& devices() { return run->devices(); }
    template <class T> T& symbol(const char* name) {
        return *static_cast<T*>(run->handheld().module().symbol(name));
    }
    std::string image(int slot) {
        const char* name = &symbol<char>("ImageList") + slot * 256;
        return std::string(name, strnlen(name, 256));
    }

    // What every case must show: the menu opened and closed, the watcher polls again, no game
    // thread is left frozen, the alarm is back, and the 32 columns beyond the screen, which
    // nothing draws into, are untouched.
    void expect_sound() {
        ASSERT_FALSE(calls("extension_get_image_path").empty()) << "the menu opened";
        const Json* last_open = calls("extension_get_image_path").back();
        bool polls = false;
        for (const Json* d : calls("sceKernelDelayThread"))
            if (d->at("t").get<std::int64_t>() > last_open->at("t").get<std::int64_t>() &&
                d->at("args")[0].get<std::int64_t>() == 50000)
                polls = true;
        EXPECT_TRUE(polls) << "the watcher polls again after the menu";
        EXPECT_TRUE(lines.back().at("suspended").empty());
        EXPECT_EQ(devices().syscon.alarm(), 77u);
        const std::uint8_t* fb = devices().display.frame_buffer();
        ASSERT_NE(fb, nullptr);
        const int bpp = scenario.format == 3 ? 4 : 2;
        int touched = 0;
        for (int y = 0; y < 272; ++y)
            for (int b = 480 * bpp; b < 512 * bpp; ++b) touched += fb[(y * 512) * bpp + b] != 0;
        EXPECT_EQ(touched, 0) << "bytes drawn beyond column 480";
    }

    sim::Scenario scenario;
    std::unique_ptr<sim::ScenarioRun> run;
    std::vector<Json> lines;
};

std::string served(Boot& b) {
    const auto& m = b.devices().extension.mounted();
    return b.devices().extension.serving() && m ? *m : "nothing";
}

TEST(HostileListing, ANameThatFillsDNameWithNoNulIsListedCutAndNeverSwitchedTo) {
    const std::string full(256, 'z');
    Boot b(kStick + kHotkey + "at 300ms press RIGHT\nat 500ms press RIGHT\nat 700ms press CIRCLE\n",
           [&](sim::ScenarioRun& r) { r.devices().stick.list_also("ms0:/ISO", full, true); });
    b.expect_sound();
    EXPECT_EQ(b.symbol<std::int32_t>("image_count"), 3);
    EXPECT_EQ(b.image(2), std::string(255, 'z')) << "kept within its slot";
    EXPECT_EQ(b.symbol<std::int32_t>("selected_index"), 2);
    // ms0:/ISO/ and 255 bytes do not fit the path buffer: no switch at all, the disc stays.
    EXPECT_TRUE(b.calls("sctrlSEUmountUmd").empty());
    EXPECT_EQ(served(b), "ms0:/ISO/a.iso");
}

TEST(HostileListing, NamesOfControlAndHighBytesAreListedDrawnAndSwitchedToWhole) {
    const std::string control = "\x01\x1b[2J\x7f\x08.iso", high = "\xc3\x28\xa0\xff\xfe\x80.iso";
    // In byte order: control, a.iso, b.iso, high; a.iso is selected. LEFT shows control, LEFT
    // again high, and CIRCLE switches to it.
    Boot b(kStick + kHotkey + "at 300ms press LEFT\nat 500ms press LEFT\nat 700ms press CIRCLE\n",
           [&](sim::ScenarioRun& r) {
               ASSERT_EQ(r.devices().stick.make_file("ms0:/ISO/" + control, {}, 0), "");
               ASSERT_EQ(r.devices().stick.make_file("ms0:/ISO/" + high, {}, 0), "");
           });
    b.expect_sound();
    EXPECT_EQ(b.symbol<std::int32_t>("image_count"), 4);
    EXPECT_EQ(b.image(0), control);
    EXPECT_EQ(b.image(3), high);
    EXPECT_EQ(served(b), "ms0:/ISO/" + high);
    EXPECT_EQ(b.devices().extension.reported(), "ms0:/ISO/" + high);
}

TEST(HostileImagePath, PathsTooLongOrWithoutSlashListNothingAndSwitchNothing) {
    struct Case {
        const char* what;
        std::string path;
        bool scanned;
    };
    const std::string dir = "ms0:/ISO/";
    const Case cases[] = {
        {"255 bytes", dir + std::string(242, 'p') + ".iso", true},
        {"256 bytes", dir + std::string(243, 'p') + ".iso", false},
        {"300 bytes", dir + std::string(287, 'p') + ".iso", false},
        {"no '/'", "a.iso", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.path.size() == 255 || c.path.size() == 256 || c.path.size() == 300 || c.path == "a.iso");
        // The 255-byte path names a real image; RIGHT steps from it to a.iso (listed A.ISO), CIRCLE
        // switches.
        const std::string long_image = c.scanned ? "file " + c.path + " label LONG\n" : "";
        Boot b(kStick + long_image + "path " + c.path + "\n" + kHotkey +
               "at 300ms press RIGHT\nat 500ms press CIRCLE\n");
        b.expect_sound();
        EXPECT_EQ(std::string(&b.symbol<char>("current_image_path")), c.path.substr(0, 255));
        EXPECT_EQ(b.calls("sceIoDopen").size(), c.scanned ? 1u : 0u);
        EXPECT_EQ(b.symbol<std::int32_t>("image_count"), c.scanned ? 3 : 0);
        EXPECT_EQ(b.calls("sctrlSEUmountUmd").size(), c.scanned ? 1u : 0u);
        EXPECT_EQ(served(b), c.scanned ? "ms0:/ISO/A.ISO" : "ms0:/ISO/a.iso");
        EXPECT_EQ(b.devices().extension.reported(), c.scanned ? "ms0:/ISO/A.ISO" : c.path);
    }
}

TEST(HostileConfig, ARecordOfAllOnesIsAnUnknownModeThatMountsNothing) {
    std::string record;
    for (int offset = 0; offset < 344; offset += 4) record += "config " + std::to_string(offset) + " 32 0xFFFFFFFF\n";
    Boot b(kStick + record + kHotkey + "at 300ms press RIGHT\nat 500ms press CIRCLE\n");
    b.expect_sound();
    EXPECT_EQ(b.symbol<std::int32_t>("magic"), -1);
    EXPECT_EQ(b.symbol<std::int32_t>("umd_mode"), -1);
    // The switch takes the disc out and puts nothing in.
    EXPECT_EQ(b.calls("sctrlSEUmountUmd").size(), 1u);
    EXPECT_EQ(b.calls("sceUmdSetDriveStatus").size(), 1u);
    for (const char* op : {"sctrlSEMountUmdFromFile", "extension_set_image_path", "sceIoDevctl", "scePowerRequestSuspend"})
        EXPECT_TRUE(b.calls(op).empty()) << op;
    EXPECT_EQ(served(b), "nothing");
    EXPECT_EQ(b.devices().extension.reported(), "ms0:/ISO/a.iso");
}

TEST(HostileButtons, EveryButtonAtOnceNeitherStepsNorConfirms) {
    const std::string all = "SELECT START UP RIGHT DOWN LEFT L R TRIANGLE CIRCLE CROSS SQUARE HOME HOLD NOTE "
                            "SCREEN VOLUP VOLDOWN WLAN_UP";
    // Every button opens the menu (the hotkey is among them), then again inside it; CROSS closes.
    Boot b(kStick + "at 100ms press " + all + " for 300ms\nat 700ms press " + all + " for 300ms\n" +
           "at 1200ms press CROSS\n");
    b.expect_sound();
    // The word as a poll reads it: every button and the disc.
    bool every = false;
    for (const Json* p : b.calls("sceCtrlPeekBufferPositive"))
        every |= p->at("out").get<std::int64_t>() == 0x01F7F3F9;
    EXPECT_TRUE(every);
    EXPECT_EQ(b.calls("extension_get_image_path").size(), 1u);
    EXPECT_EQ(b.symbol<std::int32_t>("selected_index"), 0);
    EXPECT_TRUE(b.calls("sctrlSEUmountUmd").empty());
    EXPECT_EQ(served(b), "ms0:/ISO/a.iso");
}

TEST(HostileHotkeyFile, A64KiBFileIsReadOnceForItsFirst256Bytes) {
    struct Case {
        const char* what;
        std::string content;
        const char* press;
    };
    std::string names, ones(65536, '\xff');
    while (names.size() < 65536) names += "PSP_CTRL_SELECT|";
    const Case cases[] = {
        {"names with no line feed: SELECT", names, "SELECT"},
        {"no name: the default hotkey", ones, "L R NOTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot b(kStick + "at 100ms press " + c.press + "\nat 500ms press CROSS\n", [&](sim::ScenarioRun& r) {
            ASSERT_EQ(r.devices().stick.make_file("ms0:/seplugins/quillomaret.ini",
                                                  std::vector<std::uint8_t>(c.content.begin(), c.content.end()), 0),
                      "");
        });
        b.expect_sound();
        ASSERT_EQ(b.calls("sceIoRead").size(), 1u);
        EXPECT_EQ(b.calls("sceIoRead")[0]->at("args")[2].get<std::int64_t>(), 256);
        EXPECT_EQ(b.calls("sceIoOpen").size(), 1u);
        EXPECT_EQ(b.calls("sceIoClose").size(), 1u);
    }
}

} // namespace
