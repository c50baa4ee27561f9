// Drawing a text into a frame buffer and measuring it: UTF-8 to code units, code units to
// glyphs, glyphs to pixels.
#include "text/text.h"

#include "text/blit.h"
#include "text/font.h"
#include "text/utf8.h"

namespace {

// Room for the units of a text and its terminating zero unit: one unit a character. The only
// copy of the text on the stack.
constexpr std::size_t UNIT_CAPACITY = TEXT_MAX_CHARACTERS + 1;

// Walks one font's ranges for u: the glyph index a range maps it to, or a negative value when
// none maps it to a non-negative index.
std::int32_t range_lookup(std::uint8_t font_select, std::uint16_t u) {
    const std::uint8_t* range = font_state.ranges[font_select];
    for (std::uint32_t count = font_read_u16(font_state.font[font_select] + FONT_RANGE_COUNT);
         count != 0 && font_read_u16(range + RANGE_FIRST) <= u; --count, range += RANGE_SIZE)
        if (u <= font_read_u16(range + RANGE_LAST))
            return static_cast<std::int16_t>(u - font_read_u16(range + RANGE_DELTA));
    return -1;
}

std::uint8_t cell_height(std::uint8_t font_select) {
    return font_state.font[font_select][FONT_CELL_HEIGHT];
}

} // namespace

const FormatRenderer format_renderers[PIXEL_FORMAT_COUNT] = {
    {glyph_blit16, blend_565, blend_565_inv, {{0, 5, 11}, {5, 6, 5}, 2}},   // 0: 5:6:5
    {glyph_blit16, blend_5551, blend_5551_inv, {{0, 5, 10}, {5, 5, 5}, 2}}, // 1: 5:5:5:1
    {glyph_blit16, blend_4444, blend_4444_inv, {{0, 4, 8}, {4, 4, 4}, 2}},  // 2: 4:4:4:4
    {glyph_blit32, blend_8888, blend_8888_inv, {{0, 8, 16}, {8, 8, 8}, 4}}, // 3: 8:8:8:8
};

extern "C" {

GlyphRef glyph_lookup(std::uint16_t unit) {
    // The secondary font first, then the primary; a unit neither maps gets the default glyph.
    for (std::uint8_t font = font_state.has_secondary ? 1 : 0;; --font) {
        const std::int32_t index = range_lookup(font, unit);
        if (index >= 0) return {font, static_cast<std::int16_t>(index)};
        if (font == 0)
            return {0, static_cast<std::int16_t>(
                           font_read_u16(font_state.font[0] + FONT_DEFAULT_GLYPH))};
    }
}

std::uint32_t text_render(void* base, std::uint16_t stride, std::uint16_t format, std::uint16_t x,
                          std::uint16_t y, const char* text, std::uint32_t fg, std::uint32_t bg,
                          std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                          std::uint16_t scale_y) {
    // Every refusal comes before the pen is touched. A buffer narrower than the screen
    // (stride 0: none at all) would have glyphs spill into the next row.
    if (!font_installed() || stride < SCREEN_WIDTH || format >= PIXEL_FORMAT_COUNT)
        return TEXT_REFUSED;

    const std::int32_t start_x = x % SCREEN_WIDTH;
    font_state.pen_x = start_x;
    font_state.pen_y = y % SCREEN_HEIGHT;
    const FormatRenderer& renderer = format_renderers[format];
    font_state.blit = renderer.blit;
    BlendFn blend = renderer.blend;
    if (opacity < 0) {
        blend = renderer.blend_inv;
        opacity = static_cast<std::int16_t>(~opacity);
    }
    font_state.blend = blend;
    if (opacity > 100) opacity = 100;

    std::uint16_t units[UNIT_CAPACITY];
    utf8_to_ucs2_bounded(text, units, UNIT_CAPACITY);

    const std::int32_t line_height = std::int32_t{cell_height(0)} * scale_y;
    for (const std::uint16_t* u = units; *u != 0; ++u) {
        if (*u == '\n') {
            font_state.pen_x = start_x;
            // Any row below the screen wraps to the top at the next glyph, so growth can stop
            // just past the bottom instead of overflowing over thousands of line feeds.
            const std::int32_t next = font_state.pen_y + line_height;
            font_state.pen_y = next > SCREEN_HEIGHT ? SCREEN_HEIGHT + 1 : next;
            continue;
        }
        const GlyphRef g = glyph_lookup(*u);
        const std::uint8_t rows = cell_height(g.font);
        // A font of cell height 0 has no rows to draw, and no bytes per row to divide out.
        const std::uint8_t row_bytes =
            rows != 0 ? font_state.font[g.font][FONT_BITMAP_SIZE] / rows : 0;
        font_state.blit(base, stride, g.index, g.font, rows, row_bytes, fg, bg, flags, opacity,
                        scale_x, scale_y);
    }
    return 0;
}

std::uint16_t text_width(const char* text, std::uint16_t scale) {
    if (!font_installed()) return 0;
    std::uint16_t units[UNIT_CAPACITY];
    utf8_to_ucs2_bounded(text, units, UNIT_CAPACITY);
    std::uint32_t sum = 0;
    for (const std::uint16_t* u = units; *u != 0; ++u) {
        const GlyphRef g = glyph_lookup(*u);
        if (g.index >= 0) sum += font_glyph(g.font, g.index)[GLYPH_ADVANCE];
    }
    return static_cast<std::uint16_t>(sum * scale);
}

} // extern "C"
