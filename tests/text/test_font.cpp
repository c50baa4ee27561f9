// Installing fonts, the embedded font's records, and glyph lookup across two fonts.
#include <gtest/gtest.h>

#include "tests/text/frame.h"
#include "text/font.h"
#include "text/text.h"

namespace {

TEST(FontLoad, EmbeddedFontTablesAndPen) {
    font_state.pen_x = 33;
    font_state.pen_y = 44;
    font_load(embedded_font, nullptr);
    EXPECT_EQ(font_state.font[0], embedded_font);
    EXPECT_EQ(font_state.ranges[0], embedded_font + 9);
    EXPECT_EQ(font_state.glyphs[0], embedded_font + 15);
    EXPECT_EQ(font_state.has_secondary, 0);
    EXPECT_EQ(font_state.ranges[1], nullptr);
    EXPECT_EQ(font_state.glyphs[1], nullptr);
    EXPECT_EQ(font_state.pen_x, 0);
    EXPECT_EQ(font_state.pen_y, 0);
    const std::uint8_t* a = embedded_font + 15 + 0x41 * 11;
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(font_glyph(0, 0x41), a);
}

TEST(FontLoad, SecondaryInstalledThenDroppedByReload) {
    const auto secondary = make_font({{0x100, 0x1FF, 0x100}}, 0, 8, 12, 12, {{8, {}}});
    font_load(embedded_font, secondary.data());
    EXPECT_EQ(font_state.has_secondary, 1);
    EXPECT_EQ(font_state.font[1], secondary.data());
    EXPECT_EQ(font_state.ranges[1], secondary.data() + 9);
    EXPECT_EQ(font_state.glyphs[1], secondary.data() + 15);
    EXPECT_EQ(glyph_lookup(0x100).font, 1);

    font_state.pen_x = 7;
    font_state.pen_y = 9;
    font_load(embedded_font, nullptr);
    EXPECT_EQ(font_state.has_secondary, 0);
    EXPECT_EQ(font_state.glyphs[1], nullptr);
    EXPECT_EQ(font_state.pen_x, 0);
    EXPECT_EQ(font_state.pen_y, 0);
    EXPECT_EQ(glyph_lookup(0x100).font, 0);
    EXPECT_EQ(glyph_lookup(0x100).index, 0);
}

TEST(FontUnload, NoFontRefusesDrawingAndMeasuresNothing) {
    font_load(embedded_font, nullptr);
    font_unload();
    EXPECT_EQ(font_state.ranges[0], nullptr);
    EXPECT_EQ(font_state.glyphs[0], nullptr);
    EXPECT_EQ(font_state.ranges[1], nullptr);
    EXPECT_EQ(font_state.glyphs[1], nullptr);
    EXPECT_EQ(font_state.font[0], embedded_font); // left as it was
    Frame frame(3, 512);
    font_state.pen_x = 5;
    EXPECT_EQ(text_render(frame.base(), 512, 3, 0, 0, "AB", 0xFFFFFFFF, 0, 17, 100, 1, 1), 0xFFFFu);
    EXPECT_EQ(frame.changed(), 0);
    EXPECT_EQ(font_state.pen_x, 5);
    EXPECT_EQ(text_width("AB", 1), 0);
}

// Primary: codes 0x20..0x7F map to glyphs 0..0x5F minus a hole; secondary covers what the table
// says. Every case names which font and glyph a code must come from.
TEST(GlyphLookup, SecondaryFirstThenPrimaryThenDefault) {
    // Primary ranges: 0x20-0x3F -> 0.., 0x40-0x4F with delta 0x50 (index negative), 0x60-0x6F.
    const auto primary = make_font({{0x20, 0x3F, 0x20}, {0x40, 0x4F, 0x50}, {0x60, 0x6F, 0x40}},
                                   3, 6, 8, 8, std::vector<TestGlyph>(0x30, {6, {}}));
    // Secondary: 0x30-0x33 -> 1.., 0x34-0x35 negative, then an unordered-looking range whose
    // first lies above everything before it.
    const auto secondary =
        make_font({{0x30, 0x33, 0x2F}, {0x34, 0x35, 0x40}, {0x1000, 0x1001, 0x1000}}, 0, 6, 8, 8,
                  std::vector<TestGlyph>(8, {6, {}}));
    font_load(primary.data(), secondary.data());
    struct Case {
        std::uint16_t unit;
        std::uint8_t font;
        std::int16_t index;
    };
    const Case cases[] = {
        {0x31, 1, 2},    // secondary covers it
        {0x34, 0, 0x14}, // secondary index negative: primary's range
        {0x25, 0, 5},    // below every secondary range: primary
        {0x1001, 1, 1},  // secondary's last range
        {0x45, 0, 3},    // primary index negative: default glyph
        {0x50, 0, 3},    // between primary ranges: default
        {0x65, 0, 0x25}, // primary's third range
        {0x10, 0, 3},    // below everything
        {0xFFFD, 0, 3},  // above everything
    };
    for (const Case& c : cases) {
        const GlyphRef g = glyph_lookup(c.unit);
        EXPECT_EQ(g.font, c.font) << std::hex << c.unit;
        EXPECT_EQ(g.index, c.index) << std::hex << c.unit;
    }
}

TEST(GlyphLookup, SecondaryWithoutRangesFallsThrough) {
    const auto secondary = make_font({}, 0, 8, 16, 16, {});
    font_load(embedded_font, secondary.data());
    EXPECT_EQ(font_state.has_secondary, 1);
    EXPECT_EQ(glyph_lookup('A').font, 0);
    EXPECT_EQ(glyph_lookup('A').index, 'A');
    EXPECT_EQ(glyph_lookup(0x3042).index, 0); // outside the embedded font's range
}

TEST(GlyphLookup, DefaultWithBit15DrawsAndMeasuresNothing) {
    const auto font = make_font({{'A', 'A', 'A'}}, 0x8000, 5, 10, 10, {{5, std::vector<std::uint8_t>(10, 0xF8)}});
    font_load(font.data(), nullptr);
    EXPECT_EQ(glyph_lookup('B').index, static_cast<std::int16_t>(0x8000));
    EXPECT_EQ(text_width("ABA", 3), 30);
    Frame frame(3, 512);
    EXPECT_EQ(text_render(frame.base(), 512, 3, 0, 0, "B", 0xFFFFFFFF, 0x12345678, 17, 100, 1, 1), 0u);
    EXPECT_EQ(frame.changed(), 0);
    EXPECT_EQ(font_state.pen_x, 0);
    EXPECT_EQ(text_render(frame.base(), 512, 3, 0, 0, "BAB", 0xFFFFFFFF, 0, 17, 100, 1, 1), 0u);
    EXPECT_EQ(font_state.pen_x, 5);
    EXPECT_EQ(frame.changed(), 50);
}

} // namespace
