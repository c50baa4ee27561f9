// Drawing one glyph straight into a frame buffer, and blending a colour into a pixel, in the
// display's four pixel formats.
#pragma once

#include <cstdint>

#include "text/font.h"

// Colour channels 0 to 2 of a pixel format (red, green, blue on this display), as bit offset
// and width; the bits above channel 2 are the top bits (alpha).
struct PixelLayout {
    std::uint8_t shift[3];
    std::uint8_t width[3];
    std::uint8_t pixel_bytes;
};

inline constexpr std::uint16_t PIXEL_FORMAT_COUNT = 4;

extern "C" {

// Per channel: (a s + (100 - a) d + 50) / 100, s from the colour, d from the destination (the
// _inv functions take the channel maximum minus the stored value); top bits of the result 0.
std::uint32_t blend_565(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_5551(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_4444(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_8888(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_565_inv(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_5551_inv(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_4444_inv(const void* dest, std::uint32_t colour, std::int16_t opacity);
std::uint32_t blend_8888_inv(const void* dest, std::uint32_t colour, std::int16_t opacity);

// Draw glyph `index` of font `font_select` at the pen, after wrapping the pen at the right and
// bottom screen edges, and move the pen on by scale_x x advance. 16-bit pixels (formats 0 to 2)
// or 32-bit pixels (format 3); FontState.blend blends when opacity is below 100. Writes stay
// inside the 480 x 272 screen and the first `stride` columns of each row.
void glyph_blit16(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y);
void glyph_blit32(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y);

} // extern "C"

// The blitter, the two blend functions and the layout of each pixel format, indexed by
// PixelFormat (text/text.cpp): text_render chooses from it, the blend functions read their
// layout from it, and the blitters know the eight functions by it.
struct FormatRenderer {
    GlyphBlitFn blit;
    BlendFn blend;     // opacity 0 or more
    BlendFn blend_inv; // opacity below 0
    PixelLayout layout;
};
extern const FormatRenderer format_renderers[PIXEL_FORMAT_COUNT];
