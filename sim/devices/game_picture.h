// The game's picture, one frame of it: diagonal bands that scroll with the frame, a square that
// crosses the screen, the disc's label on a dark panel and the frame counter. The simulated game
// draws it, and so does the game of the handheld build (target/game/), which draws the same
// picture on another handheld: so this file is freestanding (no hosted header, no 64-bit
// division), and built for both CPUs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr int kPictureWidth = 480, kPictureHeight = 272, kPictureBufferWidth = 512;

// Draws frame `frame` into a frame buffer of buffer width 512 in pixel format `format` (0 to 3),
// with `disc` (`disc_length` bytes) as the label and `counter` (`counter_length` bytes) as the
// frame counter's text.
void draw_game_picture(std::uint8_t* frame_buffer, std::uint32_t format, std::uint32_t frame, const char* disc,
                       std::size_t disc_length, const char* counter, std::size_t counter_length);

} // namespace sim
