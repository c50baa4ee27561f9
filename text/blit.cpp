// The two glyph blitters, written once: they differ only in the width of the pixel they store.
//
// A glyph is painted a band at a time: the glyph rows of a band have the same bits, which are
// decoded once into runs of equal bits, and each run is stored on all of the band's pixel rows
// (a blank glyph is one run on one band). Plain stores are inlined; a run below full opacity is
// blended by a function of its own, with the blend's factors made ready once for the glyph.
#include "text/blit.h"

#include "text/blend.h"

namespace {

// Set beside the draw flags for 32-bit pixels. With the width among the blitters' own twelve
// arguments, both blitters jump straight into the shared body.
constexpr std::uint32_t WIDE = 0x100;

// What the runs of a glyph below full opacity are blended with: one of the eight blend
// functions, inlined with its factors made ready for the glyph (`layout` set); or any other
// function in FontState.blend, called through it for every pixel (`layout` null).
struct Blending {
    const PixelLayout* layout;
    std::uint32_t colours[2]; // bg for the clear pixels, fg for the set ones
    std::int16_t opacity;
    bool wide;
    std::uint32_t stride_bytes;
    Blend blend;
};

// Stores `out(q)` into each of the `bytes` of pixels from p on each of `count` rows.
template <typename Out>
inline void blend_rows(const Blending& b, std::uint8_t* p, std::uint32_t bytes,
                       std::uint32_t count, Out out) {
    const bool wide = b.wide;
    do {
        std::uint8_t* q = p;
        std::uint8_t* const end = p + bytes;
        do {
            const std::uint32_t v = out(q);
            if (wide)
                *reinterpret_cast<std::uint32_t*>(q) = v;
            else
                *reinterpret_cast<std::uint16_t*>(q) = static_cast<std::uint16_t>(v);
            q += wide ? 4 : 2;
        } while (q != end);
        p += b.stride_bytes;
    } while (--count != 0);
}

// Blends `bytes` of pixels from p on each of `count` rows in the colour of `side`. Out of the
// blitter's body, whose plain stores then keep their registers; a call a run is little beside
// the blending of its pixels. A function other than the eight is called for every pixel, and
// the blitter hands its runs over one pixel row at a time (count 1), so it sees them in order;
// the pixel width is read again after each call, which keeps the loop's registers few.
__attribute__((noinline)) void paint_blended(const Blending& b, unsigned side, std::uint8_t* p,
                                             std::uint32_t bytes, std::uint32_t count) {
    const PixelLayout* const layout = b.layout;
    if (layout == nullptr) {
        const std::uint32_t colour = b.colours[side];
        for (std::uint8_t* const end = p + bytes; p != end;) {
            const std::uint32_t v = font_state.blend(p, colour, b.opacity);
            if (b.wide) {
                *reinterpret_cast<std::uint32_t*>(p) = v;
                p += 4;
            } else {
                *reinterpret_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(v);
                p += 2;
            }
        }
        return;
    }
    // In locals, which the pixel stores cannot alias. Channel 0 sits at bit 0 in every format.
    const std::uint32_t scale = b.blend.scale;
    const std::uint32_t s1 = layout->shift[1], s2 = layout->shift[2];
    const std::uint32_t m0 = (1u << layout->width[0]) - 1u, m1 = (1u << layout->width[1]) - 1u,
                        m2 = (1u << layout->width[2]) - 1u;
    const std::uint32_t* const add = b.blend.add + 3 * side;
    const std::uint32_t a0 = add[0], a1 = add[1], a2 = add[2];
    const bool wide = b.wide;
    blend_rows(b, p, bytes, count, [=](std::uint8_t* q) {
        const std::uint32_t v = wide ? *reinterpret_cast<std::uint32_t*>(q)
                                     : *reinterpret_cast<std::uint16_t*>(q);
        return blend_channel(a0, scale, 0, m0, v) | blend_channel(a1, scale, s1, m1, v) |
               blend_channel(a2, scale, s2, m2, v);
    });
}

// Stores `bytes` of pixels from p on each of `count` rows.
template <typename Pixel>
inline void store_rows(std::uint32_t colour, std::uint8_t* p, std::uint32_t bytes,
                       std::uint32_t count, std::uint32_t stride_bytes) {
    const auto value = static_cast<Pixel>(colour);
    do {
        auto* q = reinterpret_cast<Pixel*>(p);
        auto* const end = reinterpret_cast<Pixel*>(p + bytes);
        // One pixel a step for both widths, the loop testing at its end, where the handheld's
        // CPU does the store in the branch's delay: two 32-bit pixels a step were faster, but
        // the module's budget needed their bytes.
        do *q++ = value;
        while (q != end);
        p += stride_bytes;
    } while (--count != 0);
}

// Makes the glyph's blending ready: the layout of FontState.blend when it is one of the eight
// functions, with its factors; else none, and FontState.blend is called. The inlined blend
// reads and stores pixels of this blitter's width whatever the function's own: a 16-bit blend
// of a 32-bit pixel reads only its low half and clears the high one, and the bits above 16 of
// a 32-bit blend of a 16-bit pixel are not stored, as with the function itself.
void prepare_blend(Blending& b, std::uint32_t opacity) {
    const BlendFn fn = font_state.blend;
    b.layout = nullptr;
    for (const FormatRenderer& r : format_renderers) {
        if (fn != r.blend && fn != r.blend_inv) continue;
        b.layout = &r.layout;
        blend_prepare(b.blend, r.layout, fn == r.blend_inv, opacity, b.colours);
        return;
    }
}

// One body for both widths keeps the module small; plain stores choose the width once per run
// of columns, never per pixel.
void blit_glyph(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                std::uint32_t flags, std::int16_t opacity, std::uint16_t scale_x,
                std::uint16_t scale_y) {
    if (index < 0) return;
    const std::uint8_t* glyph = font_glyph(font_select, index);
    font_state.glyph = glyph;
    font_state.glyph_bits = glyph + GLYPH_BITMAP;
    const std::uint32_t advance = glyph[GLYPH_ADVANCE];

    // Sizes in 32 bits: scale_x x advance is below 2^24, scale_y x rows below 2^32. The wrap
    // tests are written so that no sum can overflow.
    const std::uint32_t width = std::uint32_t{scale_x} * advance;
    const std::uint32_t height = std::uint32_t{scale_y} * rows;
    // The pen in unsigned locals, stored back once. A pen left of or above the screen (only a
    // caller other than text_render can put it there) is a huge unsigned column or row.
    auto left = static_cast<std::uint32_t>(font_state.pen_x);
    auto top = static_cast<std::uint32_t>(font_state.pen_y);
    if (static_cast<std::int32_t>(left) > SCREEN_WIDTH - static_cast<std::int32_t>(width)) {
        left = 0;
        top += std::uint32_t{scale_y} * font_state.font[0][FONT_CELL_HEIGHT];
    }
    // A row that is above the screen wraps to the top too.
    if (height > static_cast<std::uint32_t>(SCREEN_HEIGHT) || top > SCREEN_HEIGHT - height)
        top = 0;
    font_state.pen_x = static_cast<std::int32_t>(left + width);
    font_state.pen_y = static_cast<std::int32_t>(top);

    // The loops stop at the screen's right and bottom edges and at the buffer's row length, so
    // a glyph larger than the screen costs no more than the screen and writes nothing outside.
    // A pen left of the screen is past the right edge: nothing is drawn.
    const std::uint32_t right_limit = stride < SCREEN_WIDTH ? stride : SCREEN_WIDTH;
    // Bit 0: the clear pixels are drawn; bit 1: the set pixels are.
    const unsigned drawn = ((flags & TEXT_BG) != 0 ? 1u : 0u) |
                           ((flags & TEXT_FG) != 0 && opacity > 0 ? 2u : 0u);
    if (width == 0 || drawn == 0 || left >= right_limit) return;

    Blending b;
    b.colours[0] = bg;
    b.colours[1] = fg;
    b.opacity = opacity;
    b.wide = (flags & WIDE) != 0;
    const unsigned pixel_shift = b.wide ? 2 : 1;
    b.stride_bytes = std::uint32_t{stride} << pixel_shift;
    const bool plain = opacity >= 100;
    if (!plain) prepare_blend(b, static_cast<std::uint32_t>(opacity));
    // A called blend function sees the pixels in order, row by row, each row left to right, so
    // a band's runs are decoded again for each of its pixel rows.
    const bool in_order = !plain && b.layout == nullptr;

    // Positions in a row are in bytes. The glyph's columns end at `end`, or the row is cut
    // there; only the last column may be cut.
    const std::uint32_t column_bytes = std::uint32_t{scale_x} << pixel_shift;
    const std::uint32_t room = (right_limit - left) << pixel_shift;
    const std::uint32_t end = width << pixel_shift < room ? width << pixel_shift : room;
    // Pixel rows to draw, all on the screen: rows x scale_y can pass 2^32 only where the
    // bottom cuts the glyph anyway.
    const std::uint32_t bottom_room = SCREEN_HEIGHT - top;
    std::uint32_t remaining = height < bottom_room ? height : bottom_room;
    std::uint8_t* row =
        static_cast<std::uint8_t*>(base) + ((std::size_t{top} * stride + left) << pixel_shift);
    const std::uint8_t* bits = glyph + GLYPH_BITMAP;
    for (std::uint32_t rows_left = rows; remaining != 0;) {
        // A band of glyph rows with the same bits is decoded once, and each of its runs is
        // painted on all of the band's pixel rows: a blank glyph is one run.
        std::uint32_t band = 1;
        const std::uint8_t* next = bits + row_bytes;
        for (; band < rows_left; ++band, next += row_bytes) {
            std::uint32_t k = 0;
            while (k < row_bytes && next[k] == bits[k]) ++k;
            if (k != row_bytes) break;
        }
        rows_left -= band;
        // band x scale_y is at most height.
        std::uint32_t repeats = band * scale_y < remaining ? band * scale_y : remaining;
        remaining -= repeats;
        do {
            const std::uint32_t count = in_order ? 1u : repeats;
            repeats -= count;
            // The row's runs of equal bits, a column at a time; a run ends where the bit
            // changes or the columns end, and is painted then. The columns of a byte not yet
            // read are left-aligned in w, followed by a stop bit: w holding the stop bit alone
            // asks for the next byte.
            const std::uint8_t* byte = bits;
            std::uint32_t w = 0x80000000u, from = 0;
            unsigned run_bit = bits[0] >> 7;
            for (std::uint32_t at = 0;; at += column_bytes) {
                unsigned bit = 2; // past the last column: the last run ends at `end`
                if (at < end) {
                    if (w == 0x80000000u) w = std::uint32_t{*byte++} << 24 | 0x00800000u;
                    bit = w >> 31;
                    w <<= 1;
                } else {
                    at = end;
                }
                if (bit == run_bit) continue;
                if ((drawn >> run_bit & 1u) != 0) {
                    std::uint8_t* const p = row + from;
                    const std::uint32_t bytes = at - from;
                    if (!plain)
                        paint_blended(b, run_bit, p, bytes, count);
                    else if (b.wide)
                        store_rows<std::uint32_t>(b.colours[run_bit], p, bytes, count,
                                                  b.stride_bytes);
                    else
                        store_rows<std::uint16_t>(b.colours[run_bit], p, bytes, count,
                                                  b.stride_bytes);
                }
                if (bit == 2) break;
                run_bit = bit;
                from = at;
            }
            row += count * b.stride_bytes;
        } while (repeats != 0);
        bits = next;
    }
}

} // namespace

extern "C" {

void glyph_blit16(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y) {
    blit_glyph(base, stride, index, font_select, rows, row_bytes, fg, bg, flags, opacity, scale_x,
               scale_y);
}

void glyph_blit32(void* base, std::uint16_t stride, std::int16_t index, std::uint8_t font_select,
                  std::uint16_t rows, std::uint16_t row_bytes, std::uint32_t fg, std::uint32_t bg,
                  std::uint8_t flags, std::int16_t opacity, std::uint16_t scale_x,
                  std::uint16_t scale_y) {
    blit_glyph(base, stride, index, font_select, rows, row_bytes, fg, bg, flags | WIDE, opacity,
               scale_x, scale_y);
}

} // extern "C"
