// The menu screen in pixels, drawn by the real text renderer into a fake display's frame
// buffer over a game picture, in each of the four pixel formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"
#include "text/text.h"

namespace {

constexpr int kStride = 512;
constexpr int kRows = 272;

class Screen {
public:
    explicit Screen(int format) : format_(format), bytes_(kStride * kRows * 4) {
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kStride; ++x) set(x, y, game());
        fake::platform().frame_buffer = bytes_.data();
        fake::platform().frame_stride = kStride;
        fake::platform().frame_format = format;
    }
    std::uint32_t at(int x, int y) const {
        if (format_ == 3) {
            std::uint32_t v;
            std::memcpy(&v, &bytes_[(y * kStride + x) * 4], 4);
            return v;
        }
        std::uint16_t v;
        std::memcpy(&v, &bytes_[(y * kStride + x) * 2], 2);
        return v;
    }
    void set(int x, int y, std::uint32_t v) {
        if (format_ == 3) std::memcpy(&bytes_[(y * kStride + x) * 4], &v, 4);
        else {
            const std::uint16_t h = static_cast<std::uint16_t>(v);
            std::memcpy(&bytes_[(y * kStride + x) * 2], &h, 2);
        }
    }
    std::uint32_t game() const { return format_ == 3 ? 0x5A3C1E78u : 0x5A3Cu; }
    std::uint32_t white() const { return format_ == 3 ? 0xFFFFFFFFu : 0xFFFFu; }
    std::uint32_t black() const { return 0; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

    // Every pixel of the rectangle is the game's.
    bool untouched(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (at(x, y) != game()) return false;
        return true;
    }
    // Every pixel is white or black, and some are white (text on its band).
    bool text_band(int x0, int y0, int x1, int y1) const {
        bool any_white = false;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                if (at(x, y) != white() && at(x, y) != black()) return false;
                any_white |= at(x, y) == white();
            }
        return any_white;
    }
    bool all_black(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (at(x, y) != black()) return false;
        return true;
    }

private:
    int format_;
    std::vector<std::uint8_t> bytes_;
};

void menu_state(const std::string& selected) {
    fake::fresh_load();
    font_load(embedded_font, nullptr);
    std::strcpy(current_image_path, "ms0:/ISO/b.iso");
    image_dir_len = 9;
    std::strcpy(ImageList[0], selected.c_str());
    image_count = 1;
    selected_index = 0;
    magic = 0x1F;
    umd_mode = 3;
}

class MenuScreen : public ::testing::TestWithParam<int> {};

TEST_P(MenuScreen, CentredLinesOnBandsOfTheirWidthAndNothingElseTouched) {
    menu_state("c.iso");
    Screen s(GetParam());
    menu_draw();
    struct Line {
        int y, chars;
    } centred[] = {{10, 20}, {50, 18}, {90, 10}, {150, 13}, {220, 21}, {240, 34}};
    for (const Line& l : centred) {
        const int x0 = 240 - 5 * l.chars, x1 = 240 + 5 * l.chars - 1;
        EXPECT_TRUE(s.text_band(x0, l.y, x1, l.y + 19)) << l.y;
        EXPECT_TRUE(s.untouched(0, l.y, x0 - 1, l.y + 19)) << l.y;
        EXPECT_TRUE(s.untouched(x1 + 1, l.y, 479, l.y + 19)) << l.y;
    }
    // The two name rows: a bar from x 5 to 474, the name centred on it.
    for (int y : {110, 170}) {
        EXPECT_TRUE(s.text_band(5, y, 474, y + 19)) << y;
        EXPECT_TRUE(s.all_black(5, y, 214, y + 19)) << y;   // "b.iso"/"c.iso": 215 to 264
        EXPECT_TRUE(s.all_black(265, y, 474, y + 19)) << y;
        EXPECT_TRUE(s.untouched(0, y, 4, y + 19)) << y;
        EXPECT_TRUE(s.untouched(475, y, 479, y + 19)) << y;
    }
    // The status line at scale 1: "magic:1f, umd_mode:3", 20 cells of 5 x 10 from (0, 261).
    EXPECT_TRUE(s.text_band(0, 261, 99, 270));
    EXPECT_TRUE(s.untouched(100, 261, 479, 271));
    EXPECT_TRUE(s.untouched(0, 271, 479, 271));
    // Between the lines the game's picture stays.
    EXPECT_TRUE(s.untouched(0, 0, 479, 9));
    EXPECT_TRUE(s.untouched(0, 30, 479, 49));
    EXPECT_TRUE(s.untouched(0, 130, 479, 149));
    EXPECT_TRUE(s.untouched(0, 190, 479, 219));
    EXPECT_TRUE(s.untouched(0, 260, 479, 260));
}

TEST_P(MenuScreen, ShortNameOverALongOneLeavesNothingOfIt) {
    menu_state(std::string(30, 'W'));
    Screen s(GetParam());
    menu_draw();
    EXPECT_TRUE(s.text_band(90, 170, 389, 189));
    std::strcpy(ImageList[0], "short.is");
    menu_draw();
    EXPECT_TRUE(s.text_band(200, 170, 279, 189));
    EXPECT_TRUE(s.all_black(5, 170, 199, 189));
    EXPECT_TRUE(s.all_black(280, 170, 474, 189));
}

TEST_P(MenuScreen, LongNameIsCutToTheBarWhileFortyEightCharactersFillTheScreen) {
    // 48 characters: 480 pixels from x 0, as wide as the screen.
    menu_state(std::string(48, 'M'));
    Screen wide(GetParam());
    menu_draw();
    EXPECT_TRUE(wide.text_band(0, 170, 479, 189));
    EXPECT_TRUE(wide.untouched(0, 190, 479, 219));

    // 60 characters: drawn as 44 of them and "...", which the bar holds exactly; nothing
    // wraps onto the rows below or past the bar.
    const std::string name = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
    ASSERT_EQ(name.size(), 60u);
    menu_state(name);
    Screen cut(GetParam());
    menu_draw();
    EXPECT_TRUE(cut.untouched(0, 170, 4, 189));
    EXPECT_TRUE(cut.untouched(475, 170, 479, 189));
    EXPECT_TRUE(cut.untouched(0, 190, 479, 219));
    EXPECT_STREQ(ImageList[0], name.c_str());

    // The band holds exactly the cut text as the renderer draws it at x 5.
    Screen expected(GetParam());
    const std::string shown = name.substr(0, 44) + "...";
    text_render(expected.bytes().data(), kStride, static_cast<std::uint16_t>(GetParam()), 5, 170,
                shown.c_str(), 0xFFFFFFFF, 0, TEXT_FG | TEXT_BG, 100, 2, 2);
    for (int y = 170; y < 190; ++y)
        for (int x = 0; x < 480; ++x)
            ASSERT_EQ(cut.at(x, y), expected.at(x, y)) << x << "," << y;
}

// The whole screen as text, one character a pixel: '#' white, '.' black, ' ' the game's
// picture. The same in every pixel format.
std::string screen_text(const Screen& s) {
    std::string out;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            const std::uint32_t v = s.at(x, y);
            out += v == s.white() ? '#' : v == s.black() ? '.' : v == s.game() ? ' ' : '?';
        }
        out += '\n';
    }
    return out;
}

constexpr char kGoldenHeader[] =
    "# The menu screen over a game picture, one character a pixel ('#' white, '.' black,\n"
    "# ' ' untouched). Generated: QM_UPDATE_GOLDEN=1 test_menu_screen writes it anew; never\n"
    "# edit it by hand.\n";

TEST_P(MenuScreen, WholeScreenMatchesTheGoldenPicture) {
    // Mode 3, a magic with its top bit set, and a selected name cut to fit.
    menu_state("The Legend of a Very Long Disc Image Name (Disc 2 of 3) [v1.02].iso");
    std::strcpy(current_image_path, "ms0:/ISO/alpha.iso");
    magic = static_cast<std::int32_t>(0x80000000u);
    Screen s(GetParam());
    menu_draw();
    const std::string picture = screen_text(s);
    const std::string golden = QM_GOLDEN_DIR "/menu_screen.txt";
    if (std::getenv("QM_UPDATE_GOLDEN") != nullptr && GetParam() == 0) {
        std::ofstream(golden, std::ios::binary) << kGoldenHeader << picture;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.compare(0, sizeof kGoldenHeader - 1, kGoldenHeader), 0) << golden;
    const std::string expected = file.substr(sizeof kGoldenHeader - 1);
    if (picture != expected) {
        // Say where: the first row that differs.
        std::istringstream a(picture), b(expected);
        std::string ra, rb;
        int row = 0;
        while (std::getline(a, ra) && std::getline(b, rb) && ra == rb) ++row;
        FAIL() << "format " << GetParam() << ": row " << row << " differs\n got: " << ra
               << "\nwant: " << rb;
    }
}

std::string format_name(const ::testing::TestParamInfo<int>& format) {
    const char* const layouts[] = {"565", "5551", "4444", "8888"};
    return "format" + std::to_string(format.param) + "_" + layouts[format.param];
}

INSTANTIATE_TEST_SUITE_P(EveryPixelFormat, MenuScreen, ::testing::Values(0, 1, 2, 3), format_name);

} // namespace
