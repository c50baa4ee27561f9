// The two glyph blitters, written once: they differ only in the width of the pixel they store.
#include "text/blit.h"

namespace {

inline std::int64_t min64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// Stores the pixels [p, end) of one glyph column: plain stores, or one blend each.
template <typename Pixel>
inline void fill(Pixel* p, Pixel* const end, std::uint32_t colour, bool plain, BlendFn blend,
                 std::int16_t opacity) {
    if (plain) {
        for (; p < end; ++p) *p = static_cast<Pixel>(colour);
    } else {
        for (; p < end; ++p) *p = static_cast<Pixel>(blend(p, colour, opacity));
    }
}

// One body for both widths keeps the module small; the width is chosen once per glyph
// column, never per pixel.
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

    if (scale_x != 0 && (fg_drawn || bg_drawn)) {
        for (std::uint32_t r = 0; r < rows; ++r, bits += row_bytes) {
            const std::int64_t row_top = top + std::int64_t{scale_y} * r;
            if (row_top >= SCREEN_HEIGHT) break;
            const auto y_end = static_cast<std::int32_t>(min64(row_top + scale_y, SCREEN_HEIGHT));
            for (auto y = static_cast<std::int32_t>(row_top); y < y_end; ++y) {
                const std::size_t line = static_cast<std::size_t>(y) * stride;
                std::uint32_t x = left;
                // One bit test per glyph column; its scale_x pixels are then plain stores, or
                // one blend each below full opacity.
                for (std::uint32_t c = 0; c < advance && x < right_limit; ++c, x += scale_x) {
                    const bool set = ((bits[c >> 3] >> (7 - (c & 7))) & 1) != 0;
                    if (set ? !fg_drawn : !bg_drawn) continue;
                    const std::uint32_t colour = set ? fg : bg;
                    const std::size_t from = line + x;
                    const std::size_t to =
                        line + (right_limit - x < scale_x ? right_limit : x + scale_x);
                    if (wide) {
                        auto* const pixels = static_cast<std::uint32_t*>(base);
                        fill(pixels + from, pixels + to, colour, plain, blend, opacity);
                    } else {
                        auto* const pixels = static_cast<std::uint16_t*>(base);
                        fill(pixels + from, pixels + to, colour, plain, blend, opacity);
                    }
                }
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
