// The blend functions against worked values, in every format and both families; the
// blitters' prepared form of the blend against the functions, for every input.
#include <gtest/gtest.h>

#include "text/blend.h"
#include "text/blit.h"

namespace {

struct BlendCase {
    const char* name;
    BlendFn fn;
    std::uint32_t dest;
    std::uint32_t colour;
    std::int16_t opacity;
    std::uint32_t expected;
};

std::uint32_t apply(BlendFn fn, std::uint32_t dest, std::uint32_t colour, std::int16_t a, bool wide) {
    if (wide) return fn(&dest, colour, a);
    const auto d16 = static_cast<std::uint16_t>(dest);
    return fn(&d16, colour, a);
}

TEST(Blend, WorkedValues) {
    const BlendCase cases[] = {
        {"565 white over black at 50", blend_565, 0x0000, 0xFFFF, 50, 0x8410},
        {"8888 white over opaque black at 50", blend_8888, 0xFF000000, 0xFFFFFFFF, 50, 0x00808080},
        {"8888 at 0 keeps channels, drops alpha", blend_8888, 0xFF123456, 0xABCDEF01, 0, 0x00123456},
        {"8888_inv black over white at 50", blend_8888_inv, 0x00FFFFFF, 0, 50, 0},
        {"8888_inv at 0 over black", blend_8888_inv, 0, 0x12345678, 0, 0x00FFFFFF},
        {"5551 at 25", blend_5551, 0x8000, 0x801F, 25, 0x0008},
        // Channels 1, 2, 3 over 15, 14, 13 at 10: (10 + 1350 + 50) / 100 = 14, then 13, 12.
        {"4444 at 10, alpha of both dropped", blend_4444, 0xFDEF, 0xF321, 10, 0x0CDE},
        {"4444_inv at 0 complements channels", blend_4444_inv, 0xF123, 0, 0, 0x0EDC},
        {"565_inv at 0", blend_565_inv, 0x0000, 0xFFFF, 0, 0xFFFF},
        {"565 at 100 is the colour", blend_565, 0x1234, 0xF81F, 100, 0xF81F},
        {"5551_inv at 100 drops the top bit", blend_5551_inv, 0x0000, 0xFFFF, 100, 0x7FFF},
        {"565 high bits of a 16-bit colour ignored", blend_565, 0x0000, 0xABCD0000, 50, 0x0000},
        // 8888 rounding: (33 * 200 + 67 * 10 + 50) / 100 = 73 per channel.
        {"8888 rounding", blend_8888, 0x000A0A0A, 0x00C8C8C8, 33, 0x00494949},
    };
    for (const BlendCase& c : cases) {
        const bool wide = c.fn == blend_8888 || c.fn == blend_8888_inv;
        EXPECT_EQ(apply(c.fn, c.dest, c.colour, c.opacity, wide), c.expected) << c.name;
    }
}

// Over every opacity, each channel lands between colour and destination and never overflows
// into its neighbour; the top bits are always clear.
TEST(Blend, ChannelsStayInPlace) {
    const BlendFn normal[4] = {blend_565, blend_5551, blend_4444, blend_8888};
    const BlendFn inverted[4] = {blend_565_inv, blend_5551_inv, blend_4444_inv, blend_8888_inv};
    const std::uint32_t top[4] = {0, 0x8000, 0xF000, 0xFF000000};
    for (int f = 0; f < 4; ++f) {
        const std::uint32_t all = f == 3 ? 0xFFFFFFFF : 0xFFFF;
        for (std::int16_t a = 0; a <= 100; ++a) {
            EXPECT_EQ(apply(normal[f], all, all, a, f == 3), all & ~top[f]) << f << " " << a;
            EXPECT_EQ(apply(normal[f], 0, 0, a, f == 3), 0u);
            EXPECT_EQ(apply(inverted[f], 0, all, a, f == 3), all & ~top[f]);
        }
    }
}

// The division by 100 as a multiplication, for every numerator the formula can make.
TEST(PreparedBlend, ReciprocalDividesEveryNumeratorExactly) {
    for (std::uint32_t t = 0; t <= 100 * 255 + 50; ++t)
        ASSERT_EQ((t * BLEND_RECIPROCAL) >> BLEND_SHIFT, t / 100) << t;
}

// Every opacity, colour channel and stored channel, in each channel width (4, 5, 6 and 8 bits:
// a channel's width and place are all that tell channels apart) and both families: the
// prepared factors give what the blend function gives. Each colour is prepared once, on both
// sides, and every stored value blended with it.
TEST(PreparedBlend, EqualsTheBlendFunctionsForEveryInput) {
    struct Channel {
        unsigned format, channel;
        BlendFn normal, inverted;
    };
    const Channel channels[] = {
        {2, 0, blend_4444, blend_4444_inv}, // 4 bits
        {0, 0, blend_565, blend_565_inv},   // 5 bits
        {0, 1, blend_565, blend_565_inv},   // 6 bits, at bit 5
        {3, 2, blend_8888, blend_8888_inv}, // 8 bits, at bit 16
    };
    for (const Channel& c : channels) {
        const PixelLayout& layout = format_renderers[c.format].layout;
        const unsigned shift = layout.shift[c.channel];
        const std::uint32_t max = (1u << layout.width[c.channel]) - 1u;
        const bool wide = layout.pixel_bytes == 4;
        for (const bool inverted : {false, true}) {
            const BlendFn fn = inverted ? c.inverted : c.normal;
            for (std::uint32_t a = 0; a <= 100; ++a) {
                for (std::uint32_t s = 0; s <= max; ++s) {
                    const std::uint32_t colours[2] = {s << shift, (max - s) << shift};
                    Blend blend;
                    blend_prepare(blend, layout, inverted, a, colours);
                    for (std::uint32_t d = 0; d <= max; ++d) {
                        const std::uint32_t stored = d << shift;
                        for (unsigned side = 0; side < 2; ++side) {
                            const std::uint32_t got = blend_channel(
                                blend.add[3 * side + c.channel], blend.scale, shift, max, stored);
                            const std::uint32_t want =
                                apply(fn, stored, colours[side], static_cast<std::int16_t>(a),
                                      wide) &
                                (max << shift);
                            if (got != want)
                                FAIL() << "format " << c.format << " channel " << c.channel
                                       << (inverted ? " inverted" : "") << " a " << a << " s "
                                       << (colours[side] >> shift) << " d " << d << ": " << got
                                       << " != " << want;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
