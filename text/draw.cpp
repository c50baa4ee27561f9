// Drawing a text on the frame buffer the display is showing, by pixel or by character cell.
#include "platform/platform.h"
#include "text/font.h"
#include "text/text.h"

extern "C" {

std::uint32_t text_draw(std::uint16_t x, std::uint16_t y, const char* text, std::uint32_t fg,
                        std::uint32_t bg, std::uint8_t flags, std::int16_t opacity,
                        std::uint16_t scale_x, std::uint16_t scale_y) {
    // A call that fails may fill nothing: start from "no frame buffer". The display's size
    // is not needed, and its words are gone before the frame buffer's are filled.
    int mode = 0;
    {
        int width = 0, height = 0;
        sceDisplayGetMode(&mode, &width, &height);
    }
    void* address = nullptr;
    int buffer_width = 0, pixel_format = 0;
    sceDisplayGetFrameBuf(&address, &buffer_width, &pixel_format, mode);
    if (address == nullptr) return TEXT_REFUSED;
    return text_render(address, static_cast<std::uint16_t>(buffer_width),
                       static_cast<std::uint16_t>(pixel_format), x, y, text, fg, bg, flags,
                       opacity, scale_x, scale_y);
}

std::uint32_t text_draw_cell(std::uint16_t column, std::uint16_t row, const char* text,
                             std::uint32_t fg, std::uint32_t bg, std::uint8_t flags,
                             std::int16_t opacity, std::uint16_t scale_x, std::uint16_t scale_y) {
    if (!font_installed()) return TEXT_REFUSED;
    const std::uint8_t* font = font_state.font[0];
    const auto x = static_cast<std::uint16_t>(column * std::uint32_t{font[FONT_CELL_WIDTH]});
    const auto y = static_cast<std::uint16_t>(row * std::uint32_t{font[FONT_CELL_HEIGHT]});
    return text_draw(x, y, text, fg, bg, flags, opacity, scale_x, scale_y);
}

} // extern "C"
