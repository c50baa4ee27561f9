// Bitmap fonts: the byte format the renderer reads, and FontState, the renderer's one state
// record.
//
// A font is one block of bytes: header, range table, glyph table. Every 16-bit field is
// little-endian and may sit at an odd offset (the header is 9 bytes), so fields are read a byte
// at a time; a word load at an odd address faults on the handheld's CPU.
//
//   header, 9 bytes
//     0  1  (not read)
//     1  1  (not read)
//     2  2  range_count    number of range records that follow the header
//     4  2  default_glyph  glyph of a code no range of the primary font maps; signed, and
//                          an index with bit 15 set draws nothing and takes no width
//     6  1  cell_width     cell width in pixels, for placing text by cell
//     7  1  cell_height    pixel rows of every glyph; the primary font's is the line height
//     8  1  bitmap_size    bitmap bytes per glyph record: cell_height x bytes per row
//
//   range record i, 6 bytes, at 9 + 6 i; ascending by first, not overlapping
//     0  2  first          first code covered
//     2  2  last           last code covered, inclusive
//     4  2  delta          glyph index = code - delta, taken as signed 16-bit
//
//   glyph table at 9 + 6 range_count; glyph i at glyph table + i (bitmap_size + 1)
//     0  1  advance        columns drawn and the pen's step, unscaled
//     1  bitmap_size       cell_height rows top to bottom, bitmap_size / cell_height bytes
//                          each; bit 7 of a row's first byte is its leftmost pixel
//
// The renderer never copies or changes font data, and does not validate it: an installed font
// stays valid and unchanged until it is replaced or unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text.h"

inline constexpr std::size_t FONT_RANGE_COUNT = 2;
inline constexpr std::size_t FONT_DEFAULT_GLYPH = 4;
inline constexpr std::size_t FONT_CELL_WIDTH = 6;
inline constexpr std::size_t FONT_CELL_HEIGHT = 7;
inline constexpr std::size_t FONT_BITMAP_SIZE = 8;
inline constexpr std::size_t FONT_HEADER_SIZE = 9;

inline constexpr std::size_t RANGE_FIRST = 0;
inline constexpr std::size_t RANGE_LAST = 2;
inline constexpr std::size_t RANGE_DELTA = 4;
inline constexpr std::size_t RANGE_SIZE = 6;

inline constexpr std::size_t GLYPH_ADVANCE = 0;
inline constexpr std::size_t GLYPH_BITMAP = 1;

inline constexpr std::uint16_t font_read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A blend function: the new value of the destination pixel for a colour at an opacity of 0 to
// 100. It reads the pixel (16 bits in formats 0 to 2, 32 in format 3) and does not write it.
using BlendFn = std::uint32_t (*)(const void* dest, std::uint32_t colour, std::int16_t opacity);

// A glyph blitter: draws glyph `index` of font `font_select` at the pen and moves the pen on.
using GlyphBlitFn = void (*)(void* base, std::uint16_t stride, std::int16_t index,
                             std::uint8_t font_select, std::uint16_t rows,
                             std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                             std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                             std::uint16_t scale_y);

// Index 0 of font, ranges and glyphs is the primary font, index 1 the secondary; the font
// select value of the blitters is this index. With no font installed ranges and glyphs are
// null.
struct FontState {
    const std::uint8_t* font[2];
    const std::uint8_t* ranges[2];
    const std::uint8_t* glyphs[2];
    const std::uint8_t* glyph;      // the record being drawn (its advance byte)
    const std::uint8_t* glyph_bits; // its bitmap
    std::int32_t pen_x;             // top-left corner of the next glyph
    std::int32_t pen_y;
    std::uint8_t has_secondary;
    BlendFn blend; // chosen on every text_render call
    GlyphBlitFn blit;
};

// Where a code unit is drawn from: a font select and a glyph index (bit 15 set: nothing).
struct GlyphRef {
    std::uint8_t font;
    std::int16_t index;
};

extern "C" {

extern FontState font_state;

GlyphRef glyph_lookup(std::uint16_t unit);

} // extern "C"

// What the text operations return when they draw nothing: no font, no usable frame buffer.
inline constexpr std::uint32_t TEXT_REFUSED = 0xFFFF;

// A font is installed from font_load until font_unload.
inline bool font_installed() { return font_state.glyphs[0] != nullptr; }

inline const std::uint8_t* font_glyph(std::uint8_t font_select, std::int16_t index) {
    const std::uint8_t* font = font_state.font[font_select];
    return font_state.glyphs[font_select] +
           static_cast<std::size_t>(index) * (font[FONT_BITMAP_SIZE] + 1u);
}
