// The eight blend functions, written once over the pixel layout table.
#include "text/blit.h"

namespace {

// One body for the eight functions keeps the module small: each loads a constant and jumps
// here, `format` being its PixelFormat, 4 more for the inverted family. The blitters inline a
// fast form of the formula for these eight (text/blend.h); this body serves every other caller.
__attribute__((noinline)) std::uint32_t blend(const void* dest, std::uint32_t colour,
                                              std::int16_t opacity, unsigned format) {
    const PixelLayout* const layout = &format_renderers[format & 3u].layout;
    const bool inverted = format >= 4;
    const std::uint32_t stored = layout->pixel_bytes == 4
                                     ? *static_cast<const std::uint32_t*>(dest)
                                     : *static_cast<const std::uint16_t*>(dest);
    const std::uint32_t a = static_cast<std::uint32_t>(opacity);
    std::uint32_t result = 0;
    for (unsigned i = 0; i < 3; ++i) {
        const unsigned shift = layout->shift[i];
        const std::uint32_t max = (1u << layout->width[i]) - 1u;
        const std::uint32_t s = (colour >> shift) & max;
        std::uint32_t d = (stored >> shift) & max;
        if (inverted) d = max - d;
        result |= ((a * s + (100u - a) * d + 50u) / 100u) << shift;
    }
    return result;
}

template <unsigned Format, bool Inverted>
std::uint32_t blend(const void* dest, std::uint32_t colour, std::int16_t opacity) {
    return blend(dest, colour, opacity, Format + (Inverted ? 4u : 0u));
}

} // namespace

extern "C" {

std::uint32_t blend_565(const void* d, std::uint32_t c, std::int16_t o) { return blend<0, false>(d, c, o); }
std::uint32_t blend_5551(const void* d, std::uint32_t c, std::int16_t o) { return blend<1, false>(d, c, o); }
std::uint32_t blend_4444(const void* d, std::uint32_t c, std::int16_t o) { return blend<2, false>(d, c, o); }
std::uint32_t blend_8888(const void* d, std::uint32_t c, std::int16_t o) { return blend<3, false>(d, c, o); }
std::uint32_t blend_565_inv(const void* d, std::uint32_t c, std::int16_t o) { return blend<0, true>(d, c, o); }
std::uint32_t blend_5551_inv(const void* d, std::uint32_t c, std::int16_t o) { return blend<1, true>(d, c, o); }
std::uint32_t blend_4444_inv(const void* d, std::uint32_t c, std::int16_t o) { return blend<2, true>(d, c, o); }
std::uint32_t blend_8888_inv(const void* d, std::uint32_t c, std::int16_t o) { return blend<3, true>(d, c, o); }

} // extern "C"
