// A stand-in for the text renderer that logs each drawn line into the fake platform's call
// log as "text_draw(x,y,text,scale)" and measures every byte as one 5-pixel character (the
// embedded font's cell), so the menu's layout can be checked without pixels.
#include <string>

#include "tests/fakes/fake_platform.h"
#include "text/text.h"

extern "C" {

const std::uint8_t embedded_font[2831] = {};

void font_load(const std::uint8_t* primary, const std::uint8_t* secondary) {
    fake::platform().calls.push_back(std::string("font_load(") +
                                     (primary == embedded_font ? "embedded_font" : "other") +
                                     "," + (secondary == nullptr ? "null" : "font") + ")");
}

void font_unload(void) { fake::platform().calls.push_back("font_unload()"); }

std::uint16_t text_width(const char* text, std::uint16_t scale) {
    std::uint32_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) ++n;
    return static_cast<std::uint16_t>(n * 5 * scale);
}

std::uint32_t text_draw(std::uint16_t x, std::uint16_t y, const char* text, std::uint32_t fg,
                        std::uint32_t bg, std::uint8_t flags, std::int16_t opacity,
                        std::uint16_t scale_x, std::uint16_t scale_y) {
    // The menu paints every line the same way; anything else shows in the log.
    std::string style;
    if (fg != 0xFFFFFFFF || bg != 0 || flags != 17 || opacity != 100 || scale_x != scale_y)
        style = ",style=" + std::to_string(fg) + "/" + std::to_string(bg) + "/" +
                std::to_string(flags) + "/" + std::to_string(opacity) + "/" +
                std::to_string(scale_y);
    fake::platform().calls.push_back("text_draw(" + std::to_string(x) + "," + std::to_string(y) +
                                     "," + text + "," + std::to_string(scale_x) + style + ")");
    return 0;
}

std::uint32_t text_render(void*, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                          const char*, std::uint32_t, std::uint32_t, std::uint8_t, std::int16_t,
                          std::uint16_t, std::uint16_t) {
    return 0;
}

std::uint32_t text_draw_cell(std::uint16_t, std::uint16_t, const char*, std::uint32_t,
                             std::uint32_t, std::uint8_t, std::int16_t, std::uint16_t,
                             std::uint16_t) {
    return 0;
}

} // extern "C"
