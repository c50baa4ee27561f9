// text_draw and text_draw_cell on the frame buffer the display reports.
#include <gtest/gtest.h>

#include "tests/text/fake_display.h"
#include "tests/text/frame.h"
#include "text/font.h"
#include "text/text.h"

namespace {

class Draw : public ::testing::Test {
protected:
    void SetUp() override {
        fake_display = FakeDisplay{};
        font_load(embedded_font, nullptr);
    }
};

TEST_F(Draw, DrawsOnTheDisplayedBufferAskingWithZeroedWords) {
    Frame f(1, 512);
    fake_display.mode = 3;
    fake_display.address = f.base();
    fake_display.buffer_width = 512;
    fake_display.pixel_format = 1;
    EXPECT_EQ(text_draw(500, 300, "A", 0x7FFF, 0x8000, 17, 100, 1, 1), 0u);
    EXPECT_EQ(fake_display.sync_asked, 3); // the mode just read
    EXPECT_EQ(fake_display.mode_word_seen, 0);
    EXPECT_EQ(fake_display.address_word_seen, nullptr);
    EXPECT_EQ(fake_display.width_word_seen, 0);
    EXPECT_EQ(f.at(20, 28), 0x8000u); // start reduced to (20, 28); row 0 of 'A' is clear
    EXPECT_EQ(f.changed(), 50);
}

TEST_F(Draw, NoFrameBufferDrawsNothing) {
    Frame f(3, 512);
    struct Case {
        const char* name;
        bool fill;
        void* address;
        int width;
        int format;
    };
    const Case cases[] = {
        {"calls fail and fill nothing", false, f.base(), 512, 3},
        {"no address", true, nullptr, 512, 3},
        {"width 0", true, f.base(), 0, 3},
        {"width 65536 is 0 in 16 bits", true, f.base(), 65536, 3},
        {"format 65540 is 4", true, f.base(), 512, 65540},
    };
    for (const Case& c : cases) {
        fake_display.fill = c.fill;
        fake_display.address = c.address;
        fake_display.buffer_width = c.width;
        fake_display.pixel_format = c.format;
        EXPECT_EQ(text_draw(0, 0, "A", 1, 2, 17, 100, 1, 1), 0xFFFFu) << c.name;
        EXPECT_EQ(f.changed(), 0) << c.name;
    }
    // Width 65536 + 512 is 512 and format 65539 is 3: drawn.
    fake_display.fill = true;
    fake_display.buffer_width = 65536 + 512;
    fake_display.pixel_format = 65539;
    EXPECT_EQ(text_draw(0, 0, "A", 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_EQ(f.changed(), 50);
}

TEST_F(Draw, CellPositionIsUnscaled) {
    Frame f(3, 512);
    fake_display.address = f.base();
    fake_display.buffer_width = 512;
    fake_display.pixel_format = 3;
    EXPECT_EQ(text_draw_cell(3, 2, "A", 1, 2, 17, 100, 2, 2), 0u);
    EXPECT_EQ(f.at(15, 20), 2u);
    EXPECT_EQ(f.at(14, 20), 0u);
    EXPECT_EQ(f.at(15, 19), 0u);
    EXPECT_EQ(f.changed(), 200);
    // (100 x 5) mod 65536 = 500 -> column 20; (30 x 10) = 300 -> row 28.
    Frame g(3, 512);
    fake_display.address = g.base();
    text_draw_cell(100, 30, "A", 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(g.at(20, 28), 2u);
    EXPECT_EQ(g.changed(), 50);
}

TEST_F(Draw, NoFontRefusesWithoutAskingTheDisplay) {
    font_unload();
    EXPECT_EQ(text_draw_cell(1, 1, "A", 1, 2, 17, 100, 1, 1), 0xFFFFu);
    EXPECT_EQ(fake_display.get_frame_buf_calls, 0);
    Frame f(3, 512);
    fake_display.address = f.base();
    fake_display.buffer_width = 512;
    fake_display.pixel_format = 3;
    EXPECT_EQ(text_draw(1, 1, "A", 1, 2, 17, 100, 1, 1), 0xFFFFu);
    EXPECT_EQ(f.changed(), 0);
}

} // namespace
