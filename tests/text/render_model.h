// A reference for text_render, written pixel by pixel from the rules rather than from the
// renderer: it decodes the text on its own, looks each unit up in the fonts' ranges, maps each
// frame buffer pixel back to a glyph bit, and blends with the channel formula. Pen positions are
// kept in 64 bits with no limit. Fonts are the embedded one unless the caller names others.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/text.h"

namespace model {

struct RenderArgs {
    std::uint16_t stride = 512, format = 3, x = 0, y = 0;
    std::string text;
    std::uint32_t fg = 0xFFFFFFFF, bg = 0;
    std::uint8_t flags = 17;
    std::int16_t opacity = 100;
    std::uint16_t scale_x = 1, scale_y = 1;
};

struct RenderResult {
    std::uint32_t result;
    std::int64_t pen_x, pen_y;
};

// The installed fonts: a primary one and, if not null, a secondary one.
struct Fonts {
    const std::uint8_t* primary = embedded_font;
    const std::uint8_t* secondary = nullptr;
};

// One font read by the format's byte offsets.
struct FontView {
    const std::uint8_t* data;
    unsigned u16(std::size_t at) const { return data[at] | data[at + 1] << 8; }
    unsigned range_count() const { return u16(2); }
    std::int16_t default_glyph() const { return static_cast<std::int16_t>(u16(4)); }
    unsigned cell_height() const { return data[7]; }
    unsigned bitmap_size() const { return data[8]; }
    const std::uint8_t* glyph(int index) const {
        return data + 9 + 6 * range_count() + std::size_t(index) * (bitmap_size() + 1);
    }
    // The index a range maps u to, or -1: the walk stops at a range above u, and a negative
    // index counts as no glyph.
    int lookup(unsigned u) const {
        for (unsigned i = 0; i < range_count(); ++i) {
            const std::size_t r = 9 + 6 * i;
            if (u16(r) > u) return -1;
            if (u <= u16(r + 2)) {
                const auto index = static_cast<std::int16_t>(u - u16(r + 4));
                return index >= 0 ? index : -1;
            }
        }
        return -1;
    }
};

inline std::vector<std::uint16_t> decode(const std::string& bytes) {
    std::vector<std::uint16_t> units;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned b = at(i);
        if (b < 0x80) {
            units.push_back(static_cast<std::uint16_t>(b));
            ++i;
            continue;
        }
        if (b < 0xC2 || b > 0xF4) {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        std::uint32_t value = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        std::size_t j = 1;
        while (j < length && i + j < n && at(i + j) >= 0x80 && at(i + j) <= 0xBF)
            value = (value << 6) | (at(i + j++) & 0x3F);
        units.push_back(j < length || value >= 0x10000 ? 0xFFFD : static_cast<std::uint16_t>(value));
        i += j;
    }
    if (units.size() > 2047) units.resize(2047);
    for (std::size_t k = 0; k < units.size(); ++k)
        if (units[k] == 0) units.resize(k);
    return units;
}

// Channel bit ranges [low, low + width) of each format.
inline std::uint32_t blend(std::uint16_t format, bool inverted, std::uint32_t dest,
                           std::uint32_t colour, int a) {
    static const int low[4][3] = {{0, 5, 11}, {0, 5, 10}, {0, 4, 8}, {0, 8, 16}};
    static const int width[4][3] = {{5, 6, 5}, {5, 5, 5}, {4, 4, 4}, {8, 8, 8}};
    std::uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const std::uint32_t max = (1u << width[format][ch]) - 1;
        const std::uint32_t s = (colour >> low[format][ch]) & max;
        std::uint32_t d = (dest >> low[format][ch]) & max;
        if (inverted) d = max - d;
        const std::uint32_t v = (a * s + (100 - a) * d + 50) / 100;
        out |= v << low[format][ch];
    }
    return out;
}

inline std::uint32_t read_pixel(const std::vector<std::uint8_t>& fb, std::size_t i, int bytes) {
    std::uint32_t v = 0;
    std::memcpy(&v, fb.data() + i * bytes, bytes);
    return v;
}

inline void write_pixel(std::vector<std::uint8_t>& fb, std::size_t i, int bytes, std::uint32_t v) {
    std::memcpy(fb.data() + i * bytes, &v, bytes);
}

// The font and glyph a unit draws with; a negative index draws nothing and takes no width.
inline std::pair<FontView, int> lookup(const Fonts& fonts, std::uint16_t u) {
    if (fonts.secondary != nullptr) {
        const FontView secondary{fonts.secondary};
        const int index = secondary.lookup(u);
        if (index >= 0) return {secondary, index};
    }
    const FontView primary{fonts.primary};
    const int index = primary.lookup(u);
    return {primary, index >= 0 ? index : primary.default_glyph()};
}

// What text_width gives.
inline std::uint16_t width(const std::string& text, std::uint16_t scale, Fonts fonts = {}) {
    std::uint64_t sum = 0;
    for (std::uint16_t u : decode(text)) {
        const auto [font, index] = lookup(fonts, u);
        if (index >= 0) sum += font.glyph(index)[0];
    }
    return static_cast<std::uint16_t>(sum * scale);
}

// Renders into `fb` (stride x 272 pixels of the format, little-endian).
inline RenderResult render(std::vector<std::uint8_t>& fb, const RenderArgs& a, Fonts fonts = {}) {
    if (a.stride < 480 || a.format > 3) return {0xFFFF, -1, -1};
    const int bytes = a.format == 3 ? 4 : 2;
    const std::uint32_t keep = a.format == 3 ? 0xFFFFFFFF : 0xFFFF;
    std::int64_t pen_x = a.x % 480, pen_y = a.y % 272;
    const std::int64_t start_x = pen_x;
    const bool inverted = a.opacity < 0;
    int level = inverted ? -1 - a.opacity : a.opacity;
    if (level > 100) level = 100;
    const std::int64_t sx = a.scale_x, sy = a.scale_y;
    const FontView primary{fonts.primary};
    const std::int64_t line_height = primary.cell_height();
    for (std::uint16_t u : decode(a.text)) {
        if (u == 10) {
            pen_x = start_x;
            pen_y += line_height * sy;
            continue;
        }
        const auto [font, index] = lookup(fonts, u);
        if (index < 0) continue; // bit 15: nothing drawn, no width
        const std::uint8_t* glyph = font.glyph(index);
        const std::int64_t advance = glyph[0];
        const std::int64_t rows = font.cell_height();
        const std::size_t row_bytes = rows != 0 ? font.bitmap_size() / rows : 0;
        if (pen_x + sx * advance > 480) {
            pen_x = 0;
            pen_y += sy * line_height;
        }
        if (pen_y + sy * rows > 272) pen_y = 0;
        const std::int64_t right = std::min<std::int64_t>({pen_x + sx * advance, 480, a.stride});
        // With neither side drawn no pixel changes: the loops are skipped, which keeps long
        // undrawn texts cheap.
        const bool any_drawn = ((a.flags & 0x01) && level > 0) || (a.flags & 0x10);
        const std::int64_t bottom = any_drawn ? std::min<std::int64_t>(pen_y + sy * rows, 272) : 0;
        for (std::int64_t py = pen_y; py < bottom; ++py) {
            for (std::int64_t px = pen_x; px < right; ++px) {
                const std::int64_t c = (px - pen_x) / sx, r = (py - pen_y) / sy;
                const bool set = (glyph[1 + r * row_bytes + c / 8] >> (7 - c % 8)) & 1;
                const std::size_t i = static_cast<std::size_t>(py * a.stride + px);
                const std::uint32_t p = read_pixel(fb, i, bytes);
                std::uint32_t v = p;
                if (set) {
                    if (!(a.flags & 0x01) || level <= 0) continue;
                    v = level >= 100 ? a.fg : blend(a.format, inverted, p, a.fg, level);
                } else {
                    if (!(a.flags & 0x10)) continue;
                    v = level >= 100 ? a.bg : blend(a.format, inverted, p, a.bg, level);
                }
                write_pixel(fb, i, bytes, v & keep);
            }
        }
        pen_x += sx * advance;
    }
    return {0, pen_x, pen_y};
}

// Whether the renderer's pen after a call agrees with the reference's: exactly, but for a pen
// below the screen, which the renderer stops growing just past the bottom.
inline bool pen_agrees(const RenderResult& want, std::int32_t pen_x, std::int32_t pen_y) {
    return pen_x == want.pen_x && (want.pen_y <= 272 ? pen_y == want.pen_y : pen_y > 272);
}

} // namespace model
