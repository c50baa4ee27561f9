// The frame buffer `quillomaret-sim render` draws into and its one text_render call, apart from
// the command's files, so that the fuzzer of --init takes the command's own path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/files/read.h"

namespace render {

// The bytes of a frame buffer of `stride` x 272 pixels of `format`: 4 a pixel in format 3, 2 in
// every other.
std::size_t frame_bytes(std::uint16_t format, std::uint16_t stride);

// What an --init file may hold: exactly the frame buffer's bytes.
sim::InputCap init_cap(std::uint16_t format, std::uint16_t stride);

// The frame buffer made of an --init file's bytes, which must be exactly frame_bytes: false,
// with "NAME: N bytes, but STRIDE x 272 pixels of B bytes are M" in `error`, otherwise.
bool frame_from(const std::string& name, std::string_view bytes, std::uint16_t format, std::uint16_t stride,
                std::vector<std::uint8_t>& buffer, std::string& error);

// The frame buffer with every pixel `fill`, little-endian.
std::vector<std::uint8_t> frame_filled(std::uint16_t format, std::uint16_t stride, std::uint32_t fill);

// The arguments of the call besides the buffer, its layout and the text.
struct Call {
    std::uint16_t x = 0, y = 0;
    std::uint32_t fg = 0xFFFFFFFF, bg = 0;
    std::uint8_t flags = 17;
    std::int16_t opacity = 100;
    std::uint16_t scale_x = 1, scale_y = 1;
};

// text_render of `text` into `buffer` with the embedded font installed, and removed again; its
// result.
std::uint32_t render_text(std::vector<std::uint8_t>& buffer, std::uint16_t format, std::uint16_t stride,
                          const Call& call, const std::string& text);

} // namespace render
