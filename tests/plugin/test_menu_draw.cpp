// The menu screen's lines as drawn through a text renderer that measures 5 pixels a byte: their
// order, places and texts, the status line, and the names too wide for the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kBar(47, ' ');

void state(const std::string& path, std::int32_t dir_len, std::vector<std::string> names,
           std::int32_t selected) {
    fake::fresh_load();
    std::strcpy(current_image_path, path.c_str());
    image_dir_len = dir_len;
    for (std::size_t i = 0; i < names.size(); ++i) std::strcpy(ImageList[i], names[i].c_str());
    image_count = static_cast<std::int32_t>(names.size());
    selected_index = selected;
}

std::string line(int x, int y, const std::string& text, int scale = 2) {
    return "text_draw(" + std::to_string(x) + "," + std::to_string(y) + "," + text + "," +
           std::to_string(scale) + ")";
}

TEST(MenuDraw, ElevenLinesBetweenVblankAndWriteback) {
    state("ms0:/ISO/b.iso", 9, {"a.iso", "b.iso", "c.iso"}, 2);
    magic = 0x1F;
    umd_mode = 3;
    menu_draw();
    EXPECT_EQ(fake::platform().calls,
              (Calls{"sceDisplayWaitVblankStart()",
                     line(140, 10, " Quillomaret Ver2.6 "),
                     line(150, 50, "Sony NP9660 Driver"),
                     line(190, 90, " Now Disc "),
                     line(5, 110, kBar),
                     line(215, 110, "b.iso"),
                     line(175, 150, " Select Disc "),
                     line(5, 170, kBar),
                     line(215, 170, "c.iso"),
                     line(135, 220, " R/L ... Select Disc "),
                     line(70, 240, " O ... Change Disc / X ... Cancel "),
                     line(0, 261, "magic:1f, umd_mode:3", 1),
                     "sceKernelDcacheWritebackAll()"}));
}

// The texts of lines 2, 5, 8 and 11 as drawn.
struct Drawn {
    std::string driver, current, selected, status;
};

Drawn drawn() {
    const Calls texts = fake::calls_only({"text_draw"});
    EXPECT_EQ(texts.size(), 11u);
    return {texts[1], texts[4], texts[7], texts[10]};
}

TEST(MenuDraw, DriverNamesAndStatusLine) {
    struct Case {
        std::int32_t magic, mode;
        const char* driver;
        const char* status;
    } cases[] = {
        {0, 0, "Normal UMD", "magic:0, umd_mode:0"},
        {0x47454558, 1, "OE Driver", "magic:47454558, umd_mode:1"},
        {0x4745455B, 2, "M33 Driver", "magic:4745455b, umd_mode:2"},
        {-1, 4, "Inferno Driver", "magic:ffffffff, umd_mode:4"},
        {std::numeric_limits<std::int32_t>::min(), 5, "Unknown Driver",
         "magic:80000000, umd_mode:5"},
        {1, -1, "Unknown Driver", "magic:1, umd_mode:-1"},
        {1, std::numeric_limits<std::int32_t>::min(), "Unknown Driver",
         "magic:1, umd_mode:-2147483648"},
        {1, std::numeric_limits<std::int32_t>::max(), "Unknown Driver",
         "magic:1, umd_mode:2147483647"},
    };
    for (const Case& c : cases) {
        state("ms0:/a.iso", 5, {"a.iso"}, 0);
        magic = c.magic;
        umd_mode = c.mode;
        menu_draw();
        const Drawn d = drawn();
        const int width = static_cast<int>(std::strlen(c.driver)) * 10;
        EXPECT_EQ(d.driver, line(240 - width / 2, 50, c.driver)) << c.mode;
        EXPECT_EQ(d.status, line(0, 261, c.status, 1)) << c.mode;
    }
}

TEST(MenuDraw, NamesWiderThanTheScreenAreCutToFitTheBar) {
    const std::string n48(48, 'a'), n49(48, 'b');
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
        int x;
    } cases[] = {
        {"47 characters fill the bar", std::string(47, 'c'), std::string(47, 'c'), 5},
        {"48 characters stay as they are", n48, n48, 0},
        {"49 characters are cut", n48 + "b", std::string(48, 'a').substr(0, 44) + "...", 5},
        {"the longest name a path holds", std::string(246, 'd'), std::string(44, 'd') + "...", 5},
        // Two-byte characters (10 pixels a byte here): the cut never splits one.
        {"cut between whole characters", std::string("x") + [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s = "x";
             for (int i = 0; i < 21; ++i) s += "\xC3\xA9";
             return s + "...";
         }(),
         10},
    };
    for (const Case& c : cases) {
        state("ms0:/ISO/" + c.name, 9, {c.name}, 0);
        menu_draw();
        const Drawn d = drawn();
        EXPECT_EQ(d.current, line(c.x, 110, c.shown)) << c.what;
        EXPECT_EQ(d.selected, line(c.x, 170, c.shown)) << c.what;
        EXPECT_EQ(std::string(ImageList[0]), c.name) << "the name itself is kept: " << c.what;
    }
}

TEST(MenuDraw, NothingToSelectDrawsAnEmptyLineOverItsBar) {
    for (std::int32_t selected : {0, -1, 1}) {
        state("ms0:/ISO/a.iso", 9, {}, selected);
        std::strcpy(ImageList[0], "stale.iso");
        std::strcpy(ImageList[1], "stale.iso");
        menu_draw();
        const Calls texts = fake::calls_only({"text_draw"});
        EXPECT_EQ(texts[6], line(5, 170, kBar));
        EXPECT_EQ(texts[7], line(240, 170, ""));
    }
}

TEST(MenuDraw, PathWithoutDirectoryShowsTheWholePath) {
    state("game.iso", 0, {}, 0);
    menu_draw();
    EXPECT_EQ(drawn().current, line(200, 110, "game.iso"));
}

} // namespace
