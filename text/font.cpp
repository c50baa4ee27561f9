// Installing fonts into FontState.
#include "text/font.h"

extern "C" {

FontState font_state;

static const std::uint8_t* glyph_table(const std::uint8_t* font) {
    return font + FONT_HEADER_SIZE + RANGE_SIZE * font_read_u16(font + FONT_RANGE_COUNT);
}

void font_load(const std::uint8_t* primary, const std::uint8_t* secondary) {
    font_state.font[0] = primary;
    font_state.ranges[0] = primary + FONT_HEADER_SIZE;
    font_state.glyphs[0] = glyph_table(primary);
    font_state.pen_x = 0;
    font_state.pen_y = 0;
    if (secondary != nullptr) {
        font_state.font[1] = secondary;
        font_state.ranges[1] = secondary + FONT_HEADER_SIZE;
        font_state.glyphs[1] = glyph_table(secondary);
        font_state.has_secondary = 1;
    } else {
        // font[1] keeps its old value; with has_secondary clear it is never consulted.
        font_state.ranges[1] = nullptr;
        font_state.glyphs[1] = nullptr;
        font_state.has_secondary = 0;
    }
}

void font_unload(void) {
    // The tables are what marks a font as installed; font, has_secondary and the pen are not
    // consulted again before the next font_load.
    font_state.ranges[0] = nullptr;
    font_state.ranges[1] = nullptr;
    font_state.glyphs[0] = nullptr;
    font_state.glyphs[1] = nullptr;
}

} // extern "C"
