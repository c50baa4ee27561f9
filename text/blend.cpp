// The eight blend functions, written once over the pixel layout table.
#include "text/blit.h"

namespace {

// One body for the eight functions keeps the module small; a blend is made only below full
// opacity, where a pixel costs a call and three divisions anyway.
__attribute__((noinline)) std::uint32_t blend(const void* dest, std::uint32_t colour,
                                              std::int16_t opacity, const PixelLayout& layout,
                                              bool inverted) {
    const std::uint32_t stored = layout.pixel_bytes == 4
                                     ? *static_cast<const std::uint32_t*>(dest)
                                     : *static_cast<const std::uint16_t*>(dest);
    const std::uint32_t a = static_cast<std::uint32_t>(opacity);
    std::uint32_t result = 0;
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t max = (1u << layout.width[i]) - 1u;
        const std::uint32_t s = (colour >> layout.shift[i]) & max;
        std::uint32_t d = (stored >> layout.shift[i]) & max;
        if (inverted) d = max - d;
        result |= ((a * s + (100u - a) * d + 50u) / 100u) << layout.shift[i];
    }
    return result;
}

template <unsigned Format, bool Inverted>
std::uint32_t blend(const void* dest, std::uint32_t colour, std::int16_t opacity) {
    // A copy of the format's row: taking the address of the inline table itself would give the
    // host's shared object a unique symbol, which keeps it loaded after its boot.
    static constexpr PixelLayout layout = pixel_layouts[Format];
    return blend(dest, colour, opacity, layout, Inverted);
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
