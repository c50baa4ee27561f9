// Any bytes as the --init file of `quillomaret-sim render`, with the pixel format, the stride and
// the call's arguments taken from the input, through the command's own frame buffer
// (tools/commands/render_frame.h): a file of any size but the frame buffer's is refused with the
// two sizes, and one of that size becomes the buffer byte for byte; then text_render changes
// nothing outside the 480 x 272 screen (the columns of each row past it keep the file's bytes),
// and nothing at all when it refuses.
//
// The input is 9 bytes of arguments, then the file. With bit 0 of the first byte set the file is
// the rest of the input repeated to the frame buffer's size, so that the accepted path is as
// often reached as the refusals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "text/text.h"
#include "tools/commands/render_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const bool fitted = (data[0] & 1) != 0;
    // Formats 0 to 3 and one the renderer refuses; strides around the screen's width, 0 among them.
    const auto format = static_cast<std::uint16_t>((data[0] >> 1) % 5);
    const auto stride = static_cast<std::uint16_t>((data[1] | data[2] << 8) % 640);
    render::Call call;
    call.x = static_cast<std::uint16_t>(data[3] * 2);
    call.y = data[4];
    call.flags = data[5];
    call.opacity = static_cast<std::int16_t>(static_cast<std::int8_t>(data[6]) * 2);
    call.scale_x = static_cast<std::uint16_t>(data[7] % 4);
    call.scale_y = static_cast<std::uint16_t>(data[8] % 4);
    call.fg = 0xFFFFFFFF;
    call.bg = 0x00000000;

    const std::string_view rest(reinterpret_cast<const char*>(data) + 9, size - 9);
    const std::size_t frame = render::frame_bytes(format, stride);
    std::string file(rest);
    if (fitted && !rest.empty()) {
        // Doubled until it fills the buffer, then cut to it: a few copies, not one per repeat.
        while (file.size() < frame) file += file;
        file.resize(frame);
    }

    std::vector<std::uint8_t> buffer;
    std::string error;
    const bool taken = render::frame_from("init.raw", file, format, stride, buffer, error);
    FUZZ_CHECK(taken == (file.size() == frame), "a file is taken exactly when it holds the frame buffer's bytes");
    if (!taken) {
        FUZZ_CHECK(error == "init.raw: " + std::to_string(file.size()) + " bytes, but " + std::to_string(stride) +
                                " x 272 pixels of " + std::to_string(format == 3 ? 4 : 2) + " bytes are " +
                                std::to_string(frame),
                   "a refusal gives both sizes");
        return 0;
    }
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()) == file,
               "the buffer is the file byte for byte");

    const std::uint32_t result = render::render_text(buffer, format, stride, call, "Quillo\n|");
    const std::string_view after(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    if (result != 0) {
        FUZZ_CHECK(after == file, "a refused call changes nothing");
        return 0;
    }
    const std::size_t bytes = format == 3 ? 4 : 2;
    const std::size_t row = static_cast<std::size_t>(stride) * bytes, screen = SCREEN_WIDTH * bytes;
    for (std::size_t r = 0; r < SCREEN_HEIGHT && row > screen; ++r)
        FUZZ_CHECK(after.substr(r * row + screen, row - screen) == std::string_view(file).substr(r * row + screen, row - screen),
                   "the columns past the screen keep the file's bytes");
    return 0;
}
