// text_render with every argument fuzzed and any bytes as text, into a frame buffer with guard
// bands before and after it: whatever it is given, the renderer writes only the 480 x 272
// screen of the buffer, never the columns of a row past the screen, never outside the buffer,
// and nothing at all when it refuses.
//
// Input: a 28-byte header, then the text (up to the input's end or its first NUL byte).
//    0  2  stride        below 1024 as given; above, folded into 480..1023 (see below)
//    2  2  format
//    4  2  x
//    6  2  y
//    8  4  fg
//   12  4  bg
//   16  1  flags
//   17  2  opacity       signed
//   19  2  scale_x
//   21  2  scale_y
//   23  1  fonts         bit 0: a secondary font is installed; bit 1: no font at all
//   24  4  fill          the frame buffer's pixels before the call, repeated
// All fields little-endian. The text is cut to the run's pixel budget (below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "text/font.h"
#include "text/text.h"

namespace {

constexpr std::size_t HEADER_SIZE = 28;
// Bytes of guard before and after the frame buffer.
constexpr std::size_t GUARD = 4096;
// Past 1023 a stride only widens the part of each row the renderer must not touch; folding
// larger strides down keeps the buffer small enough to fill and check on every run.
constexpr std::uint32_t STRIDE_LIMIT = 1024;

// Drawing is costly under the sanitizers (a blended pixel takes about half a microsecond), and
// a glyph beyond the callers' limits costs the whole clipped screen. A run draws at most this
// many pixels' worth of glyphs, so that the fuzzer keeps a useful rate: short texts are fuzzed
// at any scale, and texts of any length (past the renderer's 2047 units included) where
// nothing is drawn or at small scales.
constexpr std::uint64_t PIXEL_BUDGET = std::uint64_t{1} << 16;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | std::uint32_t{u16(p + 2)} << 16; }

std::vector<std::uint8_t> buffer, pristine;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER_SIZE) return 0;
    std::uint16_t stride = u16(data + 0);
    if (stride >= STRIDE_LIMIT)
        stride = static_cast<std::uint16_t>(SCREEN_WIDTH + stride % (STRIDE_LIMIT - SCREEN_WIDTH));
    const std::uint16_t format = u16(data + 2);
    const std::uint16_t x = u16(data + 4);
    const std::uint16_t y = u16(data + 6);
    const std::uint32_t fg = u32(data + 8);
    const std::uint32_t bg = u32(data + 12);
    const std::uint8_t flags = data[16];
    const auto opacity = static_cast<std::int16_t>(u16(data + 17));
    const std::uint16_t scale_x = u16(data + 19);
    const std::uint16_t scale_y = u16(data + 21);
    const std::uint8_t fonts = data[23];
    const std::uint32_t fill = u32(data + 24);
    const bool draws = (flags & (TEXT_FG | TEXT_BG)) != 0;
    const std::uint64_t glyph_pixels =
        !draws ? 0
               : std::min<std::uint64_t>(std::uint64_t{scale_x} * embedded_font[FONT_CELL_WIDTH],
                                         SCREEN_WIDTH) *
                     std::min<std::uint64_t>(
                         std::uint64_t{scale_y} * embedded_font[FONT_CELL_HEIGHT], SCREEN_HEIGHT);
    const std::size_t text_limit =
        glyph_pixels == 0
            ? size
            : static_cast<std::size_t>(std::max<std::uint64_t>(1, PIXEL_BUDGET / glyph_pixels));
    std::vector<char> text(data + HEADER_SIZE,
                           data + HEADER_SIZE + std::min(size - HEADER_SIZE, text_limit));
    text.push_back('\0');

    if (fonts & 2)
        font_unload();
    else
        font_load(embedded_font, (fonts & 1) ? embedded_font : nullptr);

    // Format 3 has 4-byte pixels; every other format, drawn or refused, is given 2-byte ones.
    const std::size_t pixel_bytes = format == 3 ? 4 : 2;
    const std::size_t row_bytes = std::size_t{stride} * pixel_bytes;
    const std::size_t frame_bytes = row_bytes * SCREEN_HEIGHT;
    const std::size_t total = GUARD + frame_bytes + GUARD;
    buffer.resize(total);
    pristine.resize(total);
    // The fill pattern, doubled until it covers the whole allocation (a multiple of 4 bytes).
    std::memcpy(pristine.data(), &fill, 4);
    for (std::size_t done = 4; done < total; done *= 2)
        std::memcpy(pristine.data() + done, pristine.data(),
                    done < total - done ? done : total - done);
    std::memcpy(buffer.data(), pristine.data(), total);

    const std::uint32_t result = text_render(buffer.data() + GUARD, stride, format, x, y,
                                             text.data(), fg, bg, flags, opacity, scale_x, scale_y);
    text_width(text.data(), scale_x);

    const bool refused = (fonts & 2) != 0 || stride < SCREEN_WIDTH || format > 3;
    FUZZ_CHECK(result == (refused ? 0xFFFFu : 0u),
               "0 when drawn; 0xFFFF with no font, a stride below the screen or a bad format");
    FUZZ_CHECK(std::memcmp(buffer.data(), pristine.data(), GUARD) == 0,
               "nothing is written before the frame buffer");
    FUZZ_CHECK(std::memcmp(buffer.data() + GUARD + frame_bytes,
                           pristine.data() + GUARD + frame_bytes, GUARD) == 0,
               "nothing is written after the frame buffer");
    if (refused) {
        FUZZ_CHECK(std::memcmp(buffer.data(), pristine.data(), total) == 0,
                   "a refused call writes nothing");
        return 0;
    }
    const std::size_t screen_bytes = std::size_t{SCREEN_WIDTH} * pixel_bytes;
    for (std::size_t row = 0; row < SCREEN_HEIGHT; ++row) {
        const std::size_t past_screen = GUARD + row * row_bytes + screen_bytes;
        FUZZ_CHECK(std::memcmp(buffer.data() + past_screen, pristine.data() + past_screen,
                               row_bytes - screen_bytes) == 0,
                   "nothing is written in a row past the screen's 480 columns");
    }
    return 0;
}
