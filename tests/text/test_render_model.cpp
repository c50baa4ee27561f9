// text_render against the reference, over randomised arguments and frame buffers: every pixel,
// all four formats, both blend families.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/text/frame.h"
#include "tests/text/render_model.h"
#include "text/font.h"
#include "text/text.h"

namespace {

// Texts from pieces that matter: letters, line feeds, symbols, katakana, malformed sequences.
std::string random_text(std::mt19937& rng, int max_pieces) {
    static const char* const pieces[] = {
        "A", "g", "#", " ", "\n", "\r", "\x01", "\x0F", "\x7F", "\xC3\xA9", "\xC2\xA5",
        "\xEF\xBD\xB1", "\xE2\x94\x80", "\xF0\x9F\x98\x80", "\x80", "\xBF", "\xC0", "\xC1\x81",
        "\xE3\x41", "\xE3\x81", "\xF5", "\xFF", "\xE0\x80\x80", "\xED\xA0\x80", "\xC2",
    };
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, max_pieces)(rng);
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0) {
            s += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
        } else {
            s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        }
    }
    return s;
}

model::RenderArgs random_args(std::mt19937& rng) {
    model::RenderArgs a;
    const std::uint16_t formats[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 0xFFFF};
    a.format = formats[rng() % (sizeof formats / sizeof formats[0])];
    const std::uint16_t strides[] = {480, 481, 500, 512, 512, 640, 0, 479};
    a.stride = strides[rng() % (sizeof strides / sizeof strides[0])];
    a.x = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() : rng() % 480);
    a.y = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() : rng() % 272);
    a.fg = static_cast<std::uint32_t>(rng());
    a.bg = static_cast<std::uint32_t>(rng());
    a.flags = static_cast<std::uint8_t>(rng());
    const std::int16_t opacities[] = {-32768, -201, -101, -100, -99, -51, -2, -1, 0, 1,
                                      50, 99, 100, 101, 250, 32767};
    a.opacity = rng() % 4 == 0 ? static_cast<std::int16_t>(rng())
                               : opacities[rng() % (sizeof opacities / sizeof opacities[0])];
    const bool large = rng() % 10 == 0;
    auto scale = [&]() -> std::uint16_t {
        if (!large) return static_cast<std::uint16_t>(rng() % 5);
        const std::uint16_t big[] = {7, 49, 97, 481, 65535};
        return big[rng() % 5];
    };
    a.scale_x = scale();
    a.scale_y = scale();
    a.text = random_text(rng, large ? 4 : 40);
    return a;
}

// Renders `a` with the renderer and the reference into the same random frame buffer, and
// measures its text; true when the call drew (did not refuse).
bool agrees_with_the_reference(std::mt19937& rng, const model::RenderArgs& a, model::Fonts fonts,
                               int iteration) {
    const int bytes = a.format == 3 ? 4 : 2;
    const std::size_t size = std::size_t{a.stride} * 272 * bytes;
    std::vector<std::uint8_t> expected(size + 64);
    for (auto& b : expected) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> actual = expected;

    const model::RenderResult want = model::render(expected, a, fonts);
    const std::uint32_t got = text_render(actual.data(), a.stride, a.format, a.x, a.y,
                                          a.text.c_str(), a.fg, a.bg, a.flags, a.opacity,
                                          a.scale_x, a.scale_y);
    SCOPED_TRACE(testing::Message() << "iteration " << iteration << " format " << a.format
                                    << " stride " << a.stride << " at " << a.x << "," << a.y
                                    << " opacity " << a.opacity << " flags " << int{a.flags}
                                    << " scale " << a.scale_x << "x" << a.scale_y);
    EXPECT_EQ(got, want.result);
    EXPECT_TRUE(actual == expected) << "pixels differ";
    if (got == 0) {
        EXPECT_TRUE(model::pen_agrees(want, font_state.pen_x, font_state.pen_y));
    }
    EXPECT_EQ(text_width(a.text.c_str(), a.scale_x), model::width(a.text, a.scale_x, fonts));
    return got == 0;
}

TEST(RenderModel, EveryPixelAgreesWithTheReference) {
    std::mt19937 rng(20261218);
    font_load(embedded_font, nullptr);
    int drawn = 0;
    for (int iteration = 0; iteration < 600 && !testing::Test::HasFailure(); ++iteration)
        drawn += agrees_with_the_reference(rng, random_args(rng), {}, iteration);
    EXPECT_GT(drawn, 300); // most cases draw rather than refuse
}

// A font of 1 to 3 bytes a row and up to 24 rows whose glyphs repeat rows, have blank and solid
// bytes and edges at byte boundaries, with ranges over the codes the texts use.
std::vector<std::uint8_t> random_font(std::mt19937& rng) {
    const auto row_bytes = static_cast<std::uint8_t>(1 + rng() % 3);
    const auto rows = static_cast<std::uint8_t>(1 + rng() % 24);
    std::vector<TestGlyph> glyphs(48);
    for (TestGlyph& g : glyphs) {
        g.advance = static_cast<std::uint8_t>(rng() % (8u * row_bytes + 1));
        for (unsigned r = 0; r < rows; ++r) {
            if (r != 0 && rng() % 2 == 0) { // the row above again
                g.rows.insert(g.rows.end(), g.rows.end() - row_bytes, g.rows.end());
                continue;
            }
            for (unsigned b = 0; b < row_bytes; ++b) {
                const unsigned kind = rng() % 4;
                g.rows.push_back(
                    static_cast<std::uint8_t>(kind == 0 ? 0x00 : kind == 1 ? 0xFF : rng()));
            }
        }
    }
    const auto first = static_cast<std::uint16_t>(0x20 + rng() % 0x30);
    const auto last = static_cast<std::uint16_t>(first + 30);
    const auto delta = static_cast<std::uint16_t>(first - 17);
    const auto default_glyph = static_cast<std::uint16_t>(rng() % 4 == 0 ? 0x8000 : rng() % 48);
    return make_font({{0x01, 0x0F, 0x01}, {first, last, delta}}, default_glyph, 5, rows,
                     static_cast<std::uint8_t>(rows * row_bytes), glyphs);
}

TEST(RenderModel, EveryPixelAgreesWithTheReferenceInOtherFonts) {
    std::mt19937 rng(20260611);
    int drawn = 0;
    for (int iteration = 0; iteration < 300 && !testing::Test::HasFailure(); ++iteration) {
        const std::vector<std::uint8_t> a = random_font(rng), b = random_font(rng);
        model::Fonts fonts;
        switch (rng() % 3) {
        case 0: fonts = {a.data(), nullptr}; break;
        case 1: fonts = {embedded_font, a.data()}; break;
        default: fonts = {a.data(), b.data()}; break;
        }
        font_load(fonts.primary, fonts.secondary);
        drawn += agrees_with_the_reference(rng, random_args(rng), fonts, iteration);
    }
    font_load(embedded_font, nullptr);
    EXPECT_GT(drawn, 150);
}

} // namespace
