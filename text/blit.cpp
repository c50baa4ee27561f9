// The two glyph blitters, written once: they differ only in the width of the pixel they store.
#include "text/blit.h"

namespace {

inline std::int64_t min64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// Stores the n pixels from p of a run of glyph columns: plain stores, or one blend each.
template <typename Pixel>
inline void fill(Pixel* p, std::uint32_t n, std::uint32_t colour, bool plain, BlendFn blend,
                 std::int16_t opacity) {
    if (plain) {
        for (; n != 0; --n) *p++ = static_cast<Pixel>(colour);
    } else {
        for (; n != 0; --n, ++p) *p = static_cast<Pixel>(blend(p, colour, opacity));
    }
}

inline void fill(bool wide, void* base, std::size_t at, std::uint32_t n, std::uint32_t colour,
                 bool plain, BlendFn blend, std::int16_t opacity) {
    if (wide)
        fill(static_cast<std::uint32_t*>(base) + at, n, colour, plain, blend, opacity);
    else
        fill(static_cast<std::uint16_t*>(base) + at, n, colour, plain, blend, opacity);
}

// One body for both widths keeps the module small; the width is chosen once per run of
// columns, never per pixel.
void blit_glyph(bool wide, void* base, std::uint16_t stride, std::int16_t index,
                std::uint8_t font_select, std::uint16_t rows, std::uint16_t row_bytes,
                std::uint32_t fg, std::uint32_t bg, std::uint8_t flags, std::int16_t opacity,
                std::uint16_t scale_x, std::uint16_t scale_y) {
    if (index < 0) return;
    const std::uint8_t* glyph = font_glyph(font_select, index);
    font_state.glyph = glyph;
    font_state.glyph_bits = glyph + GLYPH_BITMAP;
    const std::uint32_t advance = glyph[GLYPH_ADVANCE];

    // Sizes in 64 bits: scale_y x rows reaches 2^32.
    const std::int64_t width = std::int64_t{scale_x} * advance;
    const std::int64_t height = std::int64_t{scale_y} * rows;
    if (font_state.pen_x + width > SCREEN_WIDTH) {
        font_state.pen_x = 0;
        font_state.pen_y += static_cast<std::int32_t>(
            std::int64_t{scale_y} * font_state.font[0][FONT_CELL_HEIGHT]);
    }
    if (font_state.pen_y + height > SCREEN_HEIGHT) font_state.pen_y = 0;

    // The loops stop at the screen's right and bottom edges and at the buffer's row length, so
    // a glyph larger than the screen costs no more than the screen and writes nothing outside.
    // Within them every coordinate is a screen coordinate, so the per-pixel work is in 32 bits;
    // only a row's top, scale_y x r, needs 64 bits before it is clipped.
    const std::int64_t top = font_state.pen_y;
    const std::uint32_t left = static_cast<std::uint32_t>(font_state.pen_x);
    const std::uint32_t right_limit = stride < SCREEN_WIDTH ? stride : SCREEN_WIDTH;
    const bool fg_drawn = (flags & TEXT_FG) != 0 && opacity > 0;
    const bool bg_drawn = (flags & TEXT_BG) != 0;
    const bool plain = opacity >= 100;
    const BlendFn blend = font_state.blend;
    const std::uint8_t* bits = font_state.glyph_bits;
    // Indexed by the pixel's bit: clear 0, set 1.
    const bool drawn[2] = {bg_drawn, fg_drawn};
    const std::uint32_t colours[2] = {bg, fg};

    if (scale_x != 0 && advance != 0 && (fg_drawn || bg_drawn) && left < right_limit) {
        // The glyph columns that start left of the limit; only the last may be cut.
        const std::uint32_t reach = (right_limit - left + scale_x - 1u) / scale_x;
        const std::uint32_t columns = advance < reach ? advance : reach;
        const std::uint32_t last_room = right_limit - left - (columns - 1u) * scale_x;
        const std::uint32_t last_width = last_room < scale_x ? last_room : scale_x;
        for (std::uint32_t r = 0; r < rows; ++r, bits += row_bytes) {
            const std::int64_t row_top = top + std::int64_t{scale_y} * r;
            if (row_top >= SCREEN_HEIGHT) break;
            const auto y_end = static_cast<std::int32_t>(min64(row_top + scale_y, SCREEN_HEIGHT));
            for (auto y = static_cast<std::int32_t>(row_top); y < y_end; ++y) {
                const std::size_t line = static_cast<std::size_t>(y) * stride + left;
                // One bit test per glyph column, walking the row a byte at a time. Columns of
                // the same bit make one run, whose pixels are then plain stores one after the
                // other, or one blend each below full opacity.
                const std::uint8_t* byte = bits;
                std::uint32_t mask = 0x80;
                unsigned run_bit = 2; // none yet
                std::uint32_t run_from = 0, at = 0;
                for (std::uint32_t c = columns; c != 0; --c, at += scale_x) {
                    const unsigned set = (*byte & mask) != 0;
                    mask >>= 1;
                    if (mask == 0) {
                        mask = 0x80;
                        ++byte;
                    }
                    if (set == run_bit) continue;
                    if (run_bit < 2 && drawn[run_bit])
                        fill(wide, base, line + run_from, at - run_from, colours[run_bit], plain,
                             blend, opacity);
                    run_bit = set;
                    run_from = at;
                }
                const std::uint32_t run_to = at - scale_x + last_width;
                if (drawn[run_bit])
                    fill(wide, base, line + run_from, run_to - run_from, colours[run_bit], plain,
                         blend, opacity);
            }
        }
    }
    font_state.pen_x += static_cast<std::int32_t>(width);
}

} // namespace

extern "C" {

void glyph_blit16(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y) {
    blit_glyph(false, base, stride, index, font_select, rows, row_bytes, fg, bg, flags, opacity,
               scale_x, scale_y);
}

void glyph_blit32(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y) {
    blit_glyph(true, base, stride, index, font_select, rows, row_bytes, fg, bg, flags, opacity,
               scale_x, scale_y);
}

} // extern "C"
