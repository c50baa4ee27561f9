// text_render with every argument fuzzed, any bytes as text and fonts of any shape, into a frame
// buffer with guard bands before and after it: whatever it is given, the renderer writes only
// the 480 x 272 screen of the buffer, never the columns of a row past the screen, never outside
// the buffer, and nothing at all when it refuses; and every pixel it leaves, its pen and the
// text's width are those of the reference of the tests (tests/text/render_model.h).
//
// Input: a 28-byte header, a font when the header asks for one, then the text (up to the
// input's end or its first NUL byte).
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
//   23  1  fonts         bit 0: the embedded font is also the secondary font; bit 1: no font at
//                        all; bit 2: the input's font is the secondary font; bit 3: the input's
//                        font is the primary font (the embedded one otherwise)
//   24  4  fill          the frame buffer's pixels before the call, repeated
// All fields little-endian. The input's font (bits 2 or 3):
//    0  1  cell height, taken mod 25
//    1  1  bytes per row, taken mod 4
//    2  2  first code of its one range
//    4  1  glyphs, taken mod 16, plus 1; the range covers as many codes
//    5  1  default glyph: bit 7 set, 0x8000 (draws nothing); else this value mod the glyphs
// then for each glyph its advance (taken mod 8 x bytes per row + 1, so that the font is valid)
// and its rows, bytes missing at the input's end being 0. The text is cut to the run's pixel
// budget (below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "tests/text/frame.h"
#include "tests/text/render_model.h"
#include "text/font.h"
#include "text/text.h"

namespace {

constexpr std::size_t HEADER_SIZE = 28;
constexpr std::size_t FONT_HEADER = 6;
// Bytes of guard before and after the frame buffer.
constexpr std::size_t GUARD = 4096;
// Past 1023 a stride only widens the part of each row the renderer must not touch; folding
// larger strides down keeps the buffer small enough to fill and check on every run.
constexpr std::uint32_t STRIDE_LIMIT = 1024;

// Drawing is costly under the sanitizers (a blended pixel takes about half a microsecond), and
// a glyph beyond the callers' limits costs the whole clipped screen; the reference costs more.
// A run draws at most this many pixels' worth of glyphs, so that the fuzzer keeps a useful
// rate: short texts are fuzzed at any scale, and texts of any length (past the renderer's
// 2047 units included) where nothing is drawn or at small scales.
constexpr std::uint64_t PIXEL_BUDGET = std::uint64_t{1} << 16;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | std::uint32_t{u16(p + 2)} << 16; }

std::vector<std::uint8_t> buffer, pristine, expected, fuzzed_font;

// The input's font from `data`; the bytes it took.
std::size_t build_font(const std::uint8_t* data, std::size_t size) {
    std::size_t used = 0;
    auto next = [&]() -> std::uint8_t { return used < size ? data[used++] : (++used, 0); };
    std::uint8_t head[FONT_HEADER];
    for (std::uint8_t& b : head) b = next();
    const auto rows = static_cast<std::uint8_t>(head[0] % 25);
    const auto row_bytes = static_cast<std::uint8_t>(head[1] % 4);
    const std::uint16_t first = u16(head + 2);
    const unsigned count = head[4] % 16u + 1u;
    const std::uint16_t default_glyph = (head[5] & 0x80) != 0 ? 0x8000 : head[5] % count;
    std::vector<TestGlyph> glyphs(count);
    for (TestGlyph& g : glyphs) {
        g.advance = static_cast<std::uint8_t>(next() % (8u * row_bytes + 1u));
        for (unsigned i = 0; i < unsigned{rows} * row_bytes; ++i) g.rows.push_back(next());
    }
    const auto last = static_cast<std::uint16_t>(std::min<unsigned>(first + count - 1u, 0xFFFF));
    fuzzed_font = make_font({{first, last, first}}, default_glyph, 5, rows,
                            static_cast<std::uint8_t>(rows * row_bytes), glyphs);
    return std::min(used, size);
}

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

    std::size_t text_at = HEADER_SIZE;
    if ((fonts & 12) != 0) text_at += build_font(data + HEADER_SIZE, size - HEADER_SIZE);
    model::Fonts installed;
    installed.primary = (fonts & 8) != 0 ? fuzzed_font.data() : embedded_font;
    installed.secondary = (fonts & 4) != 0 ? fuzzed_font.data()
                          : (fonts & 1) != 0 ? embedded_font
                                             : nullptr;

    // The largest glyph cell of the fonts in use, for the pixel budget.
    unsigned cell_width = embedded_font[FONT_CELL_WIDTH];
    unsigned cell_height = embedded_font[FONT_CELL_HEIGHT];
    if ((fonts & 12) != 0) {
        const unsigned rows = fuzzed_font[FONT_CELL_HEIGHT];
        const unsigned row_bytes = rows != 0 ? fuzzed_font[FONT_BITMAP_SIZE] / rows : 0;
        cell_width = std::max(cell_width, 8 * row_bytes);
        cell_height = std::max(cell_height, rows);
    }
    const bool draws = (flags & (TEXT_FG | TEXT_BG)) != 0;
    const std::uint64_t glyph_pixels =
        !draws ? 0
               : std::min<std::uint64_t>(std::uint64_t{scale_x} * cell_width, SCREEN_WIDTH) *
                     std::min<std::uint64_t>(std::uint64_t{scale_y} * cell_height, SCREEN_HEIGHT);
    const std::size_t text_limit =
        glyph_pixels == 0
            ? size
            : static_cast<std::size_t>(std::max<std::uint64_t>(1, PIXEL_BUDGET / glyph_pixels));
    const std::size_t text_size = size > text_at ? std::min(size - text_at, text_limit) : 0;
    std::vector<char> text(data + text_at, data + text_at + text_size);
    text.push_back('\0');

    if (fonts & 2)
        font_unload();
    else
        font_load(installed.primary, installed.secondary);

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
    const std::uint16_t width = text_width(text.data(), scale_x);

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

    model::RenderArgs args;
    args.stride = stride;
    args.format = format;
    args.x = x;
    args.y = y;
    args.text = text.data();
    args.fg = fg;
    args.bg = bg;
    args.flags = flags;
    args.opacity = opacity;
    args.scale_x = scale_x;
    args.scale_y = scale_y;
    expected.assign(pristine.begin() + GUARD, pristine.begin() + GUARD + frame_bytes);
    const model::RenderResult want = model::render(expected, args, installed);
    FUZZ_CHECK(std::memcmp(buffer.data() + GUARD, expected.data(), frame_bytes) == 0,
               "every pixel is the reference's");
    FUZZ_CHECK(model::pen_agrees(want, font_state.pen_x, font_state.pen_y),
               "the pen ends where the reference's does");
    FUZZ_CHECK(width == model::width(args.text, scale_x, installed),
               "the width is the reference's");
    return 0;
}
