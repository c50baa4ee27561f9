// The blend formula made ready for one format, one opacity and a glyph's two colours: a glyph
// blends many pixels with the same colours, so everything that depends only on them is worked
// out once a glyph, and a channel then costs one multiplication and no division.
//
// A channel is t / 100 with t = a s + (100 - a) d + 50, and t is at most 100 x 255 + 50 =
// 25550. For every such t, t / 100 = (t x 5243) >> 19 (5243 / 2^19 exceeds 1/100 by 2.3e-7,
// too little to carry any t below 25551 past a multiple of 100; the tests try every t). The
// product distributes, t x 5243 = (a s + 50) x 5243 + d x (100 - a) x 5243, which leaves a
// multiply-add per channel. The inverted family's d is max - stored, so its constant term takes
// (100 - a) max x 5243 more and its factor is negated; the 32-bit sum wraps on the way, but its
// true value, t x 5243, lies below 2^27, so the wrapped result is that value exactly.
//
// The eight blend functions keep the formula as written, division and all: they are the
// definition, this is its fast form.
#pragma once

#include <cstdint>

#include "text/blit.h"

inline constexpr std::uint32_t BLEND_RECIPROCAL = 5243; // 2^19 / 100, rounded up
inline constexpr unsigned BLEND_SHIFT = 19;

// A format's blend at one opacity a, for two colours.
struct Blend {
    std::uint32_t scale;     // (100 - a) x 5243, negated (mod 2^32) when inverted
    std::uint32_t add[6];    // each colour's terms of t, times 5243: colour c's channel i at 3c + i
};

// The blend of colours[0] and colours[1] at opacity a, 0 to 100.
inline void blend_prepare(Blend& blend, const PixelLayout& layout, bool inverted, std::uint32_t a,
                          const std::uint32_t colours[2]) {
    // Without branches, so that the two families share one body: all ones when inverted.
    const std::uint32_t flip = 0u - static_cast<std::uint32_t>(inverted);
    const std::uint32_t b = 100u - a;
    blend.scale = ((b * BLEND_RECIPROCAL) ^ flip) - flip;
    const std::uint32_t max_weight = b & flip;
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t shift = layout.shift[i];
        const std::uint32_t max = (1u << layout.width[i]) - 1u;
        const std::uint32_t bias = 50u + max_weight * max;
        std::uint32_t* const add = blend.add + i;
        add[0] = (a * ((colours[0] >> shift) & max) + bias) * BLEND_RECIPROCAL;
        add[3] = (a * ((colours[1] >> shift) & max) + bias) * BLEND_RECIPROCAL;
    }
}

// One channel of a blended pixel, in place; top bits 0, as the blend functions give them.
inline std::uint32_t blend_channel(std::uint32_t add, std::uint32_t scale, std::uint32_t shift,
                                   std::uint32_t max, std::uint32_t stored) {
    return ((add + scale * ((stored >> shift) & max)) >> BLEND_SHIFT) << shift;
}
