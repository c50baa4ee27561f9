#include "sim/devices/game_picture.h"

#include "sim/devices/game_font.h"

namespace sim {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// A pixel value of the display's format: channel 0 (red) in the low bits, alpha opaque.
std::uint32_t pack(std::uint32_t format, Rgb c) {
    switch (format) {
    case 0: return (c.r >> 3) | (c.g >> 2) << 5 | (c.b >> 3) << 11;
    case 1: return (c.r >> 3) | (c.g >> 3) << 5 | (c.b >> 3) << 10 | 1u << 15;
    case 2: return (c.r >> 4) | (c.g >> 4) << 4 | (c.b >> 4) << 8 | 0xFu << 12;
    default: return c.r | c.g << 8 | c.b << 16 | 0xFFu << 24;
    }
}

int largest(int a, int b) { return a > b ? a : b; }
int smallest(int a, int b) { return a < b ? a : b; }

// Diagonal bands that scroll with the frame: one period of them, twice over, so that every
// row is one copy from an offset into it.
constexpr int kBand = 16, kPeriod = 4 * kBand;
constexpr Rgb kBands[4] = {{40, 40, 120}, {40, 90, 140}, {30, 110, 90}, {90, 60, 130}};

// The frame buffer as pixels of one size (both CPUs are little-endian, so a pixel stored whole
// lies in memory as the display reads it), stored a row at a time: the game draws a whole
// screen every frame, on the handheld's CPU too.
template <class Pixel> class Canvas {
public:
    Canvas(std::uint8_t* base, std::uint32_t format) : base_(reinterpret_cast<Pixel*>(base)), format_(format) {}

    Pixel* row(int y) { return base_ + static_cast<std::size_t>(y) * kPictureBufferWidth; }
    void fill(int x, int y, int w, int h, Rgb c) {
        const Pixel v = static_cast<Pixel>(pack(format_, c));
        const int left = largest(0, x), right = smallest(kPictureWidth, x + w);
        for (int j = largest(0, y); j < smallest(kPictureHeight, y + h); ++j) {
            Pixel* p = row(j);
            for (int i = left; i < right; ++i) p[i] = v;
        }
    }
    // Text in the game's font, `scale` pixels a font pixel, one blank column between glyphs.
    void text(int x, int y, const char* s, std::size_t n, int scale, Rgb c) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* rows = game_glyph(static_cast<unsigned char>(s[k]));
            for (int r = 0; r < kGameGlyphHeight; ++r)
                for (int col = 0; col < kGameGlyphWidth; ++col)
                    if (rows[r] & (0x10 >> col)) fill(x + col * scale, y + r * scale, scale, scale, c);
            x += (kGameGlyphWidth + 1) * scale;
        }
    }
    void bands(std::uint32_t frame) {
        Pixel pattern[kPictureWidth + kPeriod];
        for (int x = 0; x < kPictureWidth + kPeriod; ++x)
            pattern[x] = static_cast<Pixel>(pack(format_, kBands[(x / kBand) % 4]));
        const int shift = static_cast<int>((frame * 2) % kPeriod);
        for (int y = 0; y < kPictureHeight; ++y) {
            const Pixel* from = pattern + (kPeriod - (y + shift) % kPeriod) % kPeriod;
            Pixel* to = row(y);
            for (int i = 0; i < kPictureWidth; ++i) to[i] = from[i];
        }
    }

private:
    Pixel* base_;
    std::uint32_t format_;
};

int text_width(std::size_t n, int scale) {
    return n == 0 ? 0 : static_cast<int>(n) * (kGameGlyphWidth + 1) * scale - scale;
}

template <class Pixel>
void draw(std::uint8_t* fb, std::uint32_t format, std::uint32_t frame, const char* disc, std::size_t disc_length,
          const char* counter, std::size_t counter_length) {
    Canvas<Pixel> c(fb, format);
    c.bands(frame);
    // A square that crosses the screen, left to right, every 130 frames.
    int sx = static_cast<int>((frame * 4) % (kPictureWidth + 40)) - 40;
    c.fill(sx, 24, 40, 40, {250, 210, 40});
    // The disc's label on a dark panel, centred; long labels in smaller letters.
    int scale = text_width(disc_length, 3) <= 440 ? 3 : 2;
    int w = text_width(disc_length, scale);
    c.fill(20, 96, 440, 80, {10, 10, 20});
    c.text(24, 104, "DISC", 4, 2, {160, 160, 160});
    c.text((kPictureWidth - w) / 2, 136 + (3 - scale) * 4, disc, disc_length, scale, {255, 255, 255});
    // The frame counter: the picture moves as long as the game runs.
    c.fill(20, 220, 200, 30, {10, 10, 20});
    c.text(28, 228, counter, counter_length, 2, {120, 230, 120});
}

} // namespace

void draw_game_picture(std::uint8_t* fb, std::uint32_t format, std::uint32_t frame, const char* disc,
                       std::size_t disc_length, const char* counter, std::size_t counter_length) {
    if (format == 3)
        draw<std::uint32_t>(fb, format, frame, disc, disc_length, counter, counter_length);
    else
        draw<std::uint16_t>(fb, format, frame, disc, disc_length, counter, counter_length);
}

} // namespace sim
