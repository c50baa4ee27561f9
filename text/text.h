// The text renderer's public operations: draw a UTF-8 text into a frame buffer with the
// installed bitmap fonts, and measure it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SCREEN_WIDTH = 480;
inline constexpr int SCREEN_HEIGHT = 272;

// The most characters of a text that are drawn or measured; the rest is cut. A character is one
// to four bytes of UTF-8 (a malformed sequence counts as one).
inline constexpr std::size_t TEXT_MAX_CHARACTERS = 2047;

// Draw flags.
inline constexpr std::uint8_t TEXT_FG = 0x01; // draw a glyph's set pixels in fg
inline constexpr std::uint8_t TEXT_BG = 0x10; // draw a glyph's clear pixels in bg

extern "C" {

// The module's own font: 256 glyphs of 5 x 10 pixels.
extern const std::uint8_t embedded_font[2831];

void font_load(const std::uint8_t* primary, const std::uint8_t* secondary);
void font_unload(void);

std::uint32_t text_render(void* base, std::uint16_t stride, std::uint16_t format, std::uint16_t x,
                          std::uint16_t y, const char* text, std::uint32_t fg, std::uint32_t bg,
                          std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                          std::uint16_t scale_y);
std::uint16_t text_width(const char* text, std::uint16_t scale);
std::uint32_t text_draw(std::uint16_t x, std::uint16_t y, const char* text, std::uint32_t fg,
                        std::uint32_t bg, std::uint8_t flags, std::int16_t opacity,
                        std::uint16_t scale_x, std::uint16_t scale_y);
std::uint32_t text_draw_cell(std::uint16_t column, std::uint16_t row, const char* text,
                             std::uint32_t fg, std::uint32_t bg, std::uint8_t flags,
                             std::int16_t opacity, std::uint16_t scale_x, std::uint16_t scale_y);

} // extern "C"
