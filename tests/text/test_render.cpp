// text_render and the blitters at the edges: wrapping, line feeds, scales, opacity, clipping,
// refusals; and text_width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/text/frame.h"
#include "text/blit.h"
#include "text/font.h"
#include "text/text.h"

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

class Render : public ::testing::Test {
protected:
    void SetUp() override { font_load(embedded_font, nullptr); }

    static bool glyph_bit(unsigned code, int row, int column) {
        return (embedded_font[15 + code * 11 + 1 + row] >> (7 - column)) & 1;
    }
    // True when the 5 x 10 cell at (x, y) holds glyph `code` in fg over bg.
    static bool cell_is(const Frame& f, int x, int y, unsigned code, std::uint32_t fg, std::uint32_t bg) {
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 5; ++c)
                if (f.at(x + c, y + r) != (glyph_bit(code, r, c) ? fg : bg)) return false;
        return true;
    }
};

TEST_F(Render, LineOf96FillsTheScreenWidthAndThe97thWraps) {
    Frame f(3, 512);
    const std::string line(97, 'H');
    EXPECT_EQ(text_render(f.base(), 512, 3, 0, 0, line.c_str(), 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_TRUE(cell_is(f, 475, 0, 'H', 1, 2));
    EXPECT_TRUE(cell_is(f, 0, 10, 'H', 1, 2));
    EXPECT_EQ(f.at(480, 0), 0u);
    EXPECT_EQ(f.at(5, 10), 0u);
    EXPECT_EQ(f.changed(), 97 * 50);
    EXPECT_EQ(font_state.pen_x, 5);
    EXPECT_EQ(font_state.pen_y, 10);

    Frame g(3, 512);
    text_render(g.base(), 512, 3, 0, 0, std::string(49, 'H').c_str(), 1, 2, 17, 100, 2, 2);
    EXPECT_EQ(g.at(479, 19), 2u);
    EXPECT_EQ(g.at(0, 20), 2u); // the 49th glyph's top-left, 20 rows lower
    EXPECT_EQ(font_state.pen_x, 10);
    EXPECT_EQ(font_state.pen_y, 20);
}

TEST_F(Render, BottomEdge) {
    struct Case {
        std::uint16_t x, y;
        int drawn_x, drawn_y;
    };
    const Case cases[] = {
        {0, 262, 0, 262}, // rows 262 to 271 fit
        {0, 263, 0, 0},   // 263 + 10 > 272
        {478, 262, 0, 0}, // wraps right onto row 272, then to the top left
    };
    for (const Case& c : cases) {
        Frame f(3, 512);
        text_render(f.base(), 512, 3, c.x, c.y, "W", 1, 2, 17, 100, 1, 1);
        EXPECT_TRUE(cell_is(f, c.drawn_x, c.drawn_y, 'W', 1, 2)) << c.x << "," << c.y;
        EXPECT_EQ(f.changed(), 50);
        EXPECT_EQ(font_state.pen_x, c.drawn_x + 5);
        EXPECT_EQ(font_state.pen_y, c.drawn_y);
    }
}

TEST_F(Render, LineFeedReturnsToTheStartColumn) {
    Frame f(3, 512);
    text_render(f.base(), 512, 3, 100, 0, "A\nB", 1, 2, 17, 100, 2, 2);
    EXPECT_EQ(font_state.pen_x, 110);
    EXPECT_EQ(font_state.pen_y, 20);
    EXPECT_EQ(f.at(100, 20), 2u);
    EXPECT_EQ(f.changed(), 2 * 200);
    // The start column is the reduced x: 500 mod 480, 300 mod 272.
    text_render(f.base(), 512, 3, 500, 300, "\n", 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(font_state.pen_x, 20);
    EXPECT_EQ(font_state.pen_y, 38);
    text_render(f.base(), 512, 3, 500, 300, "", 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(font_state.pen_x, 20);
    EXPECT_EQ(font_state.pen_y, 28);
}

TEST_F(Render, LineFeedGrowthSaturatesBelowTheScreen) {
    // 2000 line feeds of a 200-row font at scale 65535 would pass 2^31.
    const auto tall = make_font({{0, 255, 0}}, 0, 5, 200, 200, std::vector<TestGlyph>(256, {5, std::vector<std::uint8_t>(200, 0xF8)}));
    font_load(tall.data(), nullptr);
    Frame f(3, 512);
    const std::string feeds(2000, '\n');
    text_render(f.base(), 512, 3, 0, 0, feeds.c_str(), 1, 2, 17, 100, 1, 65535);
    EXPECT_GT(font_state.pen_y, 272);
    EXPECT_EQ(f.changed(), 0);
    // The next glyph wraps to the top, and is clipped to the screen.
    text_render(f.base(), 512, 3, 0, 0, (feeds + "A").c_str(), 1, 2, 17, 100, 1, 65535);
    EXPECT_EQ(font_state.pen_y, 0);
    EXPECT_EQ(f.at(0, 271), 1u);
    EXPECT_EQ(f.at(4, 0), 1u);
    EXPECT_EQ(f.at(5, 0), 0u);
    EXPECT_TRUE(f.guard_intact());
}

TEST_F(Render, EmptyTextDrawsNothing) {
    Frame f(3, 512, 0x11223344);
    EXPECT_EQ(text_render(f.base(), 512, 3, 7, 9, "", 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_EQ(f.changed(0x11223344), 0);
}

TEST_F(Render, BothFlagsPaintTheWholeCellWithTopBitsAsPassed) {
    for (std::uint16_t format = 0; format < 4; ++format) {
        Frame f(format, 512, 0x5555);
        const std::uint32_t fg = 0xFF0012FF, bg = 0x7F00ED00;
        const std::uint32_t mask = format == 3 ? 0xFFFFFFFF : 0xFFFF;
        text_render(f.base(), 512, format, 0, 0, "&", fg, bg, 17, 100, 3, 2);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 15; ++x)
                ASSERT_EQ(f.at(x, y), (glyph_bit('&', y / 2, x / 3) ? fg : bg) & mask) << format;
        EXPECT_EQ(f.changed(0x5555), 300);
    }
}

TEST_F(Render, OpacityZero) {
    const std::uint32_t before = 0xC0102030;
    {   // TEXT_FG only: nothing at all
        Frame f(3, 512, before);
        text_render(f.base(), 512, 3, 0, 0, "#", kWhite, 0, TEXT_FG, 0, 1, 1);
        EXPECT_EQ(f.changed(before), 0);
    }
    {   // TEXT_BG, normal: clear pixels keep their channels and lose the top bits
        Frame f(3, 512, before);
        text_render(f.base(), 512, 3, 0, 0, "#", kWhite, 0xFFFFFFFF, 17, 0, 1, 1);
        EXPECT_TRUE(cell_is(f, 0, 0, '#', before, 0x00102030));
    }
    {   // TEXT_BG, inverted: clear pixels complemented, set pixels untouched
        Frame f(3, 512, before);
        text_render(f.base(), 512, 3, 0, 0, "#", kWhite, 0xFFFFFFFF, 17, -1, 1, 1);
        EXPECT_TRUE(cell_is(f, 0, 0, '#', before, 0x00EFDFCF));
    }
    {   // inverted at 100: plain stores, nothing inverted
        Frame f(0, 512, 0x1234);
        text_render(f.base(), 512, 0, 0, 0, "#", 0xF800, 0x001F, 17, -101, 1, 1);
        EXPECT_TRUE(cell_is(f, 0, 0, '#', 0xF800, 0x001F));
    }
}

TEST_F(Render, OpacityChoosesFamilyAndLevel) {
    struct Case {
        std::int16_t opacity;
        bool inverted;
        std::int16_t level;
    };
    const Case cases[] = {{-1, true, 0},     {-51, true, 50},    {-200, true, 100},
                          {-32768, true, 100}, {0, false, 0},    {37, false, 37},
                          {250, false, 100}, {32767, false, 100}};
    const BlendFn normal[4] = {blend_565, blend_5551, blend_4444, blend_8888};
    const BlendFn inverted[4] = {blend_565_inv, blend_5551_inv, blend_4444_inv, blend_8888_inv};
    const GlyphBlitFn blit[4] = {glyph_blit16, glyph_blit16, glyph_blit16, glyph_blit32};
    const std::uint32_t dest = 0xC3A58E71, bg = 0x5A3C1E96;
    for (std::uint16_t format = 0; format < 4; ++format) {
        for (const Case& c : cases) {
            Frame f(format, 512, dest);
            text_render(f.base(), 512, format, 0, 0, " ", 0, bg, TEXT_BG, c.opacity, 1, 1);
            EXPECT_EQ(font_state.blit, blit[format]);
            const BlendFn fn = c.inverted ? inverted[format] : normal[format];
            EXPECT_EQ(font_state.blend, fn) << format << " " << c.opacity;
            const std::uint32_t stored = f.at(0, 0);
            const std::uint32_t want = c.level == 100 ? bg : fn(f.pixel_bytes() == 4 ? static_cast<const void*>(&dest) : static_cast<const void*>(&dest), bg, c.level);
            EXPECT_EQ(stored, want & (format == 3 ? 0xFFFFFFFF : 0xFFFF)) << format << " " << c.opacity;
        }
    }
}

// A blend function other than the eight, installed by a caller of the blitters: it records
// each call and returns a value made of the pixel it was given.
struct BlendCall {
    const void* dest;
    std::uint32_t colour;
    std::int16_t opacity;
};
std::vector<BlendCall> blend_calls;
std::uint32_t recording_blend(const void* dest, std::uint32_t colour, std::int16_t opacity) {
    blend_calls.push_back({dest, colour, opacity});
    return 0x00C0FFEEu ^ colour;
}

TEST_F(Render, AnotherBlendFunctionIsCalledOncePerWrittenPixelRowByRowLeftToRight) {
    // 'H' at scale 3 x 2, its set pixels only, then both sides; both widths.
    struct Case {
        std::uint16_t format;
        std::uint8_t flags;
    };
    for (const Case c : {Case{3, TEXT_FG}, Case{3, 17}, Case{0, 17}}) {
        Frame f(c.format, 512, 0x7777);
        font_state.pen_x = 7;
        font_state.pen_y = 3;
        font_state.blend = recording_blend;
        blend_calls.clear();
        const GlyphBlitFn blit = c.format == 3 ? glyph_blit32 : glyph_blit16;
        blit(f.base(), 512, 'H', 0, 10, 1, 0xF0, 0x0B, c.flags, 40, 3, 2);
        std::vector<BlendCall> want;
        for (int y = 3; y < 3 + 20; ++y)
            for (int x = 7; x < 7 + 15; ++x) {
                const bool set = glyph_bit('H', (y - 3) / 2, (x - 7) / 3);
                if (!set && c.flags == TEXT_FG) continue;
                const std::uint32_t colour = set ? 0xF0u : 0x0Bu;
                want.push_back({static_cast<const std::uint8_t*>(f.base()) +
                                    (y * 512 + x) * f.pixel_bytes(),
                                colour, 40});
                ASSERT_EQ(f.at(x, y), (0x00C0FFEEu ^ colour) & (c.format == 3 ? ~0u : 0xFFFFu));
            }
        ASSERT_EQ(blend_calls.size(), want.size()) << c.format << " " << int{c.flags};
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(blend_calls[i].dest, want[i].dest) << "call " << i;
            EXPECT_EQ(blend_calls[i].colour, want[i].colour) << "call " << i;
            EXPECT_EQ(blend_calls[i].opacity, want[i].opacity) << "call " << i;
        }
        EXPECT_EQ(f.changed(0x7777), static_cast<int>(want.size()));
    }
}

TEST_F(Render, ABlendFunctionOfTheOtherWidthBlendsAsItWould) {
    // blend_8888 over 16-bit pixels: its channels 0 and 1 lie in the low half, which is stored;
    // blend_565_inv over 32-bit pixels reads the low half and clears the high one.
    const std::uint32_t colour = 0x3C5AF00F, wide = 0x12349E37;
    const std::uint16_t narrow = 0x9E37;
    struct Case {
        std::uint16_t format;
        BlendFn blend;
        std::uint32_t want;
    };
    const Case cases[] = {
        {0, blend_8888, blend_8888(&wide, colour, 61) & 0xFFFF},
        {3, blend_565_inv, blend_565_inv(&narrow, colour, 61)},
    };
    EXPECT_EQ(cases[1].want >> 16, 0u);
    for (const Case& c : cases) {
        Frame f(c.format, 512, c.format == 3 ? wide : narrow);
        font_state.pen_x = 0;
        font_state.pen_y = 0;
        font_state.blend = c.blend;
        (c.format == 3 ? glyph_blit32 : glyph_blit16)(f.base(), 512, '#', 0, 10, 1, colour, colour,
                                                      17, 61, 1, 1);
        EXPECT_TRUE(cell_is(f, 0, 0, '#', c.want, c.want)) << c.format;
    }
}

TEST_F(Render, APenOutsideTheScreenFromAnotherCaller) {
    // Above the screen: wrapped to the top, like a glyph that does not fit below. Left of it:
    // nothing drawn, the pen moved on.
    Frame f(3, 512);
    font_state.pen_x = 20;
    font_state.pen_y = -5;
    glyph_blit32(f.base(), 512, 'W', 0, 10, 1, 1, 2, 17, 100, 1, 1);
    EXPECT_TRUE(cell_is(f, 20, 0, 'W', 1, 2));
    EXPECT_EQ(font_state.pen_y, 0);
    Frame g(3, 512);
    font_state.pen_x = -3;
    font_state.pen_y = 100;
    glyph_blit32(g.base(), 512, 'W', 0, 10, 1, 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(g.changed(), 0);
    EXPECT_EQ(font_state.pen_x, 2);
    EXPECT_TRUE(g.guard_intact());
}

TEST_F(Render, ScaleZero) {
    Frame f(3, 512, 9);
    text_render(f.base(), 512, 3, 40, 50, "AB", 1, 2, 17, 100, 0, 3);
    EXPECT_EQ(f.changed(9), 0);
    EXPECT_EQ(font_state.pen_x, 40);
    EXPECT_EQ(font_state.pen_y, 50);
    text_render(f.base(), 512, 3, 40, 50, "AB", 1, 2, 17, 100, 3, 0);
    EXPECT_EQ(f.changed(9), 0);
    EXPECT_EQ(font_state.pen_x, 70);
    EXPECT_EQ(font_state.pen_y, 50);
    // The wrap tests still run with scale_x 0: 265 + 10 rows pass the bottom.
    text_render(f.base(), 512, 3, 40, 265, "A", 1, 2, 17, 100, 0, 1);
    EXPECT_EQ(f.changed(9), 0);
    EXPECT_EQ(font_state.pen_x, 40);
    EXPECT_EQ(font_state.pen_y, 0);
}

TEST_F(Render, RefusalsLeavePenBlitterAndPixelsAlone) {
    struct Case {
        std::uint16_t stride, format;
    };
    const Case cases[] = {{0, 3}, {479, 3}, {479, 0}, {512, 4}, {512, 0xFFFF}};
    for (const Case& c : cases) {
        Frame f(c.format == 3 ? 3 : 0, 512);
        font_state.pen_x = 123;
        font_state.pen_y = 45;
        font_state.blit = nullptr;
        font_state.blend = nullptr;
        EXPECT_EQ(text_render(f.base(), c.stride, c.format, 1, 2, "AB", kWhite, kWhite, 17, 100, 1, 1), 0xFFFFu);
        EXPECT_EQ(f.changed(), 0);
        EXPECT_EQ(font_state.pen_x, 123);
        EXPECT_EQ(font_state.pen_y, 45);
        EXPECT_EQ(font_state.blit, nullptr);
        EXPECT_EQ(font_state.blend, nullptr);
    }
    // The narrowest buffer the screen fits in is accepted and written within its rows.
    Frame f(0, 480);
    EXPECT_EQ(text_render(f.base(), 480, 0, 475, 0, "AB", 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_EQ(f.at(479, 0), 2u);
    EXPECT_EQ(f.at(0, 10), 2u);
    EXPECT_TRUE(f.guard_intact());
}

TEST_F(Render, GlyphsLargerThanTheScreenAreClipped) {
    // Column 4 of a glyph scaled by 100 would reach 500: it stops at 480, before the end of the
    // 512-pixel row.
    Frame f(3, 512);
    text_render(f.base(), 512, 3, 0, 0, "H", 1, 2, 17, 100, 100, 1);
    EXPECT_EQ(font_state.pen_y, 10); // wrapped before drawing
    EXPECT_EQ(f.at(479, 10 + 4), 2u);
    EXPECT_EQ(f.at(480, 10 + 4), 0u);
    EXPECT_EQ(f.at(0, 10 + 4), 1u);

    // At the largest scale the glyph's top-left pixel covers the whole screen.
    for (std::uint16_t format : {std::uint16_t{0}, std::uint16_t{3}}) {
        Frame g(format, 512);
        text_render(g.base(), 512, format, 0, 0, "H", 1, 2, 17, 100, 65535, 65535);
        int bg = 0;
        for (int y = 0; y < 272; ++y)
            for (int x = 0; x < 512; ++x) bg += g.at(x, y) == (x < 480 ? 2u : 0u);
        EXPECT_EQ(bg, 512 * 272);
        EXPECT_TRUE(g.guard_intact());
        EXPECT_EQ(font_state.pen_x, 65535 * 5);
        EXPECT_EQ(font_state.pen_y, 0);
    }
}

TEST_F(Render, FontWithNoRowsDrawsNothing) {
    const auto flat = make_font({{0, 255, 0}}, 0, 5, 0, 4, std::vector<TestGlyph>(256, {5, {0xFF, 0xFF, 0xFF, 0xFF}}));
    font_load(flat.data(), nullptr);
    Frame f(3, 512);
    EXPECT_EQ(text_render(f.base(), 512, 3, 0, 0, "AB", 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_EQ(f.changed(), 0);
    EXPECT_EQ(font_state.pen_x, 10);
}

TEST_F(Render, GlyphOfNoWidthDrawsNothing) {
    // 'A' has advance 0, 'B' is a full 5-wide block: only B's cell changes, right at x 0.
    std::vector<TestGlyph> glyphs(256, {0, std::vector<std::uint8_t>(10, 0xF8)});
    glyphs['B'] = {5, std::vector<std::uint8_t>(10, 0xF8)};
    const auto font = make_font({{0, 255, 0}}, 0, 5, 10, 10, glyphs);
    font_load(font.data(), nullptr);
    Frame f(3, 512);
    EXPECT_EQ(text_render(f.base(), 512, 3, 0, 0, "AAB", 1, 2, 17, 100, 1, 1), 0u);
    EXPECT_EQ(f.changed(), 5 * 10);
    EXPECT_EQ(f.at(0, 0), 1u);
    EXPECT_EQ(font_state.pen_x, 5);
}

TEST_F(Render, SecondaryGlyphWrapsByThePrimaryLineHeight) {
    // Secondary: 'A' as a 6-wide, 4-row glyph with 2 bytes per row.
    const auto secondary = make_font({{'A', 'A', 'A'}}, 0, 6, 4, 8, {{6, {0xFC, 0x00, 0x84, 0x00, 0x84, 0x00, 0xFC, 0x00}}});
    font_load(embedded_font, secondary.data());
    Frame f(3, 512);
    text_render(f.base(), 512, 3, 475, 0, "AB", 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(font_state.pen_y, 10);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(f.at(x, 10), 1u);
    EXPECT_EQ(f.at(1, 11), 2u);
    EXPECT_EQ(f.at(5, 11), 1u);
    EXPECT_EQ(f.at(0, 14), 0u); // 4 rows only
    EXPECT_TRUE(cell_is(f, 6, 10, 'B', 1, 2));
}

TEST_F(Render, TextsBeyond2047UnitsStopThere) {
    Frame f(0, 512);
    // 2047 glyphs: 21 full lines of 96 and 31 more.
    text_render(f.base(), 512, 0, 0, 0, std::string(3000, 'A').c_str(), 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(font_state.pen_x, 31 * 5);
    EXPECT_EQ(font_state.pen_y, 210);
    std::string accents;
    for (int i = 0; i < 2100; ++i) accents += "\xC3\xA9";
    text_render(f.base(), 512, 0, 0, 0, accents.c_str(), 1, 2, 17, 100, 1, 1);
    EXPECT_EQ(font_state.pen_x, 31 * 5);
    EXPECT_EQ(text_width(std::string(3000, 'A').c_str(), 1), 2047 * 5);
    EXPECT_EQ(text_width(accents.c_str(), 1), 2047 * 5);
}

TEST_F(Render, UncoveredCodesDrawTheBlankDefault) {
    // é is glyph 0xE9 (blank); U+FF71 is beyond the font's range; a four-byte character and
    // malformed bytes become 0xFFFD: each a blank 5-pixel cell in bg.
    for (const char* text : {"\xC3\xA9", "\xEF\xBD\xB1", "\xF0\x9F\x98\x80", "\x80", "\xE3"}) {
        Frame f(3, 512);
        text_render(f.base(), 512, 3, 0, 0, text, 1, 2, 17, 100, 1, 1);
        EXPECT_EQ(f.changed(), 50) << text;
        EXPECT_TRUE(cell_is(f, 0, 0, ' ', 1, 2));
        EXPECT_EQ(font_state.pen_x, 5);
    }
    Frame f(3, 512);
    text_render(f.base(), 512, 3, 0, 0, "\xE3" "A", 1, 2, 17, 100, 1, 1);
    EXPECT_TRUE(cell_is(f, 5, 0, 'A', 1, 2));
}

TEST_F(Render, Width) {
    struct Case {
        const char* text;
        std::uint16_t scale;
        std::uint16_t width;
    };
    const Case cases[] = {
        {"ABC", 2, 30},
        {"", 7, 0},
        {"A\nB", 1, 15},
        {"\xC3\xA9\xEF\xBD\xB1\xF0\x9F\x98\x80", 1, 15},
        {"ABC", 0, 0},
        {"A\xE0\x80\x80" "BC", 1, 5}, // an overlong zero ends the text
    };
    for (const Case& c : cases) EXPECT_EQ(text_width(c.text, c.scale), c.width) << c.text;
    // (2047 x 5 x 65535) mod 65536
    EXPECT_EQ(text_width(std::string(2047, 'A').c_str(), 65535), 65536 - 10235);
}

} // namespace
