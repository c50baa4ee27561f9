// The two glyph blitters, written once over the pixel width.
#include "text/blit.h"

namespace {

inline std::int64_t min64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

template <typename Pixel>
void blit_glyph(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                std::uint16_t scale_y) {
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
    const std::int64_t left = font_state.pen_x;
    const std::int64_t top = font_state.pen_y;
    const std::int64_t right_limit = min64(SCREEN_WIDTH, stride);
    const bool fg_drawn = (flags & TEXT_FG) != 0 && opacity > 0;
    const bool bg_drawn = (flags & TEXT_BG) != 0;
    const bool plain = opacity >= 100;
    const BlendFn blend = font_state.blend;
    const std::uint8_t* bits = font_state.glyph_bits;
    Pixel* const pixels = static_cast<Pixel*>(base);

    if (scale_x != 0 && (fg_drawn || bg_drawn)) {
        for (std::uint32_t r = 0; r < rows; ++r, bits += row_bytes) {
            const std::int64_t row_top = top + std::int64_t{scale_y} * r;
            if (row_top >= SCREEN_HEIGHT) break;
            const std::int64_t row_end = min64(row_top + scale_y, SCREEN_HEIGHT);
            for (std::int64_t y = row_top; y < row_end; ++y) {
                Pixel* const line = pixels + static_cast<std::size_t>(y) * stride;
                for (std::uint32_t c = 0; c < advance; ++c) {
                    const std::int64_t col_left = left + std::int64_t{scale_x} * c;
                    if (col_left >= right_limit) break;
                    const bool set = ((bits[c >> 3] >> (7 - (c & 7))) & 1) != 0;
                    if (set ? !fg_drawn : !bg_drawn) continue;
                    const std::uint32_t colour = set ? fg : bg;
                    Pixel* p = line + col_left;
                    Pixel* const end = line + min64(col_left + scale_x, right_limit);
                    if (plain) {
                        for (; p < end; ++p) *p = static_cast<Pixel>(colour);
                    } else {
                        for (; p < end; ++p) *p = static_cast<Pixel>(blend(p, colour, opacity));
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
    blit_glyph<std::uint16_t>(base, stride, index, font_select, rows, row_bytes, fg, bg, flags,
                              opacity, scale_x, scale_y);
}

void glyph_blit32(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y) {
    blit_glyph<std::uint32_t>(base, stride, index, font_select, rows, row_bytes, fg, bg, flags,
                              opacity, scale_x, scale_y);
}

} // extern "C"
