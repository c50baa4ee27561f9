/*
 * Makes a frame buffer from a file's bytes or a fill value, and draws a text into it. The sizes
 * and the messages about them come from pixel_bytes, so the cap, the check and the buffer agree.
 * render_text does not check the buffer's size: it needs the format and stride the buffer was made
 * with.
 */
#include "tools/commands/render_frame.h"

#include <cstring>

#include "text/font.h"
#include "text/text.h"

namespace render {

namespace {
int pixel_bytes(std::uint16_t format) { return format == 3 ? 4 : 2; }

std::string pixels_of(std::uint16_t format, std::uint16_t stride) {
    return std::to_string(stride) + " x " + std::to_string(SCREEN_HEIGHT) + " pixels of " +
           std::to_string(pixel_bytes(format)) + " bytes";
}
} // namespace

// For a stride of 512 this is 512 x 272 x 4 = 557056 bytes in format 3 and 278528 in the others.
std::size_t frame_bytes(std::uint16_t format, std::uint16_t stride) {
    return static_cast<std::size_t>(stride) * SCREEN_HEIGHT * static_cast<std::size_t>(pixel_bytes(format));
}

sim::InputCap init_cap(std::uint16_t format, std::uint16_t stride) {
    const std::size_t bytes = frame_bytes(format, stride);
    return {bytes, "but " + pixels_of(format, stride) + " are " + std::to_string(bytes)};
}

bool frame_from(const std::string& name, std::string_view bytes, std::uint16_t format, std::uint16_t stride,
                std::vector<std::uint8_t>& buffer, std::string& error) {
    const std::size_t size = frame_bytes(format, stride);
    // Too few and too many bytes are both refused, and `buffer` is then left as it was.
    if (bytes.size() != size) {
        error = name + ": " + std::to_string(bytes.size()) + " bytes, but " + pixels_of(format, stride) + " are " +
                std::to_string(size);
        return false;
    }
    buffer.assign(bytes.begin(), bytes.end());
    return true;
}

// With 2-byte pixels the upper half of `fill` is ignored: 0x1234F81F gives the bytes 1F F8 over
// and over.
std::vector<std::uint8_t> frame_filled(std::uint16_t format, std::uint16_t stride, std::uint32_t fill) {
    std::vector<std::uint8_t> buffer(frame_bytes(format, stride));
    const int bytes = pixel_bytes(format);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(fill >> (8 * (i % static_cast<std::size_t>(bytes))));
    return buffer;
}

std::uint32_t render_text(std::vector<std::uint8_t>& buffer, std::uint16_t format, std::uint16_t stride,
                          const Call& call, const std::string& text) {
    font_load(embedded_font, nullptr);
    const std::uint32_t result = text_render(buffer.data(), stride, format, call.x, call.y, text.c_str(), call.fg,
                                             call.bg, call.flags, call.opacity, call.scale_x, call.scale_y);
    font_unload();
    return result;
}

} // namespace render
