// text_render against the reference, over randomised arguments and frame buffers: every pixel,
// all four formats, both blend families.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

TEST(RenderModel, EveryPixelAgreesWithTheReference) {
    std::mt19937 rng(20261218);
    font_load(embedded_font, nullptr);
    int drawn = 0;
    for (int iteration = 0; iteration < 600; ++iteration) {
        const model::RenderArgs a = random_args(rng);
        const int bytes = a.format == 3 ? 4 : 2;
        const std::size_t size = std::size_t{a.stride} * 272 * bytes;
        std::vector<std::uint8_t> expected(size + 64);
        for (auto& b : expected) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> actual = expected;

        const model::RenderResult want = model::render(expected, a);
        const std::uint32_t got = text_render(actual.data(), a.stride, a.format, a.x, a.y,
                                              a.text.c_str(), a.fg, a.bg, a.flags, a.opacity,
                                              a.scale_x, a.scale_y);
        SCOPED_TRACE(testing::Message() << "iteration " << iteration << " format " << a.format
                                        << " stride " << a.stride << " at " << a.x << "," << a.y
                                        << " opacity " << a.opacity << " flags " << int{a.flags}
                                        << " scale " << a.scale_x << "x" << a.scale_y);
        ASSERT_EQ(got, want.result);
        ASSERT_TRUE(actual == expected) << "pixels differ";
        if (got == 0) {
            ++drawn;
            EXPECT_EQ(font_state.pen_x, want.pen_x);
            if (want.pen_y <= 272) EXPECT_EQ(font_state.pen_y, want.pen_y);
            else EXPECT_GT(font_state.pen_y, 272);
        }
    }
    EXPECT_GT(drawn, 300); // most cases draw rather than refuse
}

} // namespace
