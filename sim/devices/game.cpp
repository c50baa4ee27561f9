#include "sim/devices/game.h"

#include <algorithm>
#include <cstring>

#include "sim/devices/display.h"
#include "sim/devices/extension.h"
#include "sim/devices/game_font.h"
#include "sim/devices/iso9660.h"
#include "sim/kernel/kernel.h"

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

class Canvas {
public:
    Canvas(std::uint8_t* base, std::uint32_t format)
        : base_(base), format_(format), bpp_(bytes_per_pixel(format)) {}

    void put(int x, int y, std::uint32_t v) {
        if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
        std::uint8_t* p = base_ + (static_cast<std::size_t>(y) * kBufferWidth + x) * bpp_;
        for (int i = 0; i < bpp_; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void fill(int x, int y, int w, int h, Rgb c) {
        std::uint32_t v = pack(format_, c);
        for (int j = std::max(0, y); j < std::min(kScreenHeight, y + h); ++j)
            for (int i = std::max(0, x); i < std::min(kScreenWidth, x + w); ++i) put(i, j, v);
    }
    // Text in the game's font, `scale` pixels a font pixel, one blank column between glyphs.
    void text(int x, int y, std::string_view s, int scale, Rgb c) {
        std::uint32_t v = pack(format_, c);
        for (unsigned char ch : s) {
            const std::uint8_t* rows = game_glyph(ch);
            for (int r = 0; r < kGameGlyphHeight; ++r)
                for (int col = 0; col < kGameGlyphWidth; ++col)
                    if (rows[r] & (0x10 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                put(x + col * scale + dx, y + r * scale + dy, v);
            x += (kGameGlyphWidth + 1) * scale;
        }
    }
    static int text_width(std::string_view s, int scale) {
        return s.empty() ? 0 : static_cast<int>(s.size()) * (kGameGlyphWidth + 1) * scale - scale;
    }
    std::uint32_t format() const { return format_; }
    std::uint8_t* row(int y) { return base_ + static_cast<std::size_t>(y) * kBufferWidth * bpp_; }
    int bpp() const { return bpp_; }

private:
    std::uint8_t* base_;
    std::uint32_t format_;
    int bpp_;
};

// Diagonal bands that scroll with the frame: one period of them, twice over, so that every
// row is one copy from an offset into it.
constexpr int kBand = 16, kPeriod = 4 * kBand;
constexpr Rgb kBands[4] = {{40, 40, 120}, {40, 90, 140}, {30, 110, 90}, {90, 60, 130}};

std::string decimal(std::uint64_t v) { return std::to_string(v); }

} // namespace

Game::Game(Kernel& kernel, Display& display, Extension& extension, unsigned threads)
    : kernel_(kernel), display_(display), extension_(extension), threads_(threads) {}

void Game::draw(std::uint8_t* fb, std::uint32_t format, std::uint64_t frame,
                std::string_view disc_text) {
    Canvas c(fb, format);
    const int bpp = c.bpp();
    std::uint8_t pattern[(kScreenWidth + kPeriod) * 4];
    for (int x = 0; x < kScreenWidth + kPeriod; ++x) {
        std::uint32_t v = pack(format, kBands[(x / kBand) % 4]);
        for (int i = 0; i < bpp; ++i) pattern[x * bpp + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    const int shift = static_cast<int>((frame * 2) % kPeriod);
    for (int y = 0; y < kScreenHeight; ++y) {
        int offset = (kPeriod - (y + shift) % kPeriod) % kPeriod;
        std::memcpy(c.row(y), pattern + offset * bpp, static_cast<std::size_t>(kScreenWidth) * bpp);
    }
    // A square that crosses the screen, left to right, every 130 frames.
    int sx = static_cast<int>((frame * 4) % (kScreenWidth + 40)) - 40;
    c.fill(sx, 24, 40, 40, {250, 210, 40});
    // The disc's label on a dark panel, centred; long labels in smaller letters.
    int scale = Canvas::text_width(disc_text, 3) <= 440 ? 3 : 2;
    int w = Canvas::text_width(disc_text, scale);
    c.fill(20, 96, 440, 80, {10, 10, 20});
    c.text(24, 104, "DISC", 2, {160, 160, 160});
    c.text((kScreenWidth - w) / 2, 136 + (3 - scale) * 4, disc_text, scale, {255, 255, 255});
    // The frame counter: the picture moves as long as the game runs.
    c.fill(20, 220, 200, 30, {10, 10, 20});
    c.text(28, 228, "FRAME " + decimal(frame), 2, {120, 230, 120});
}

void Game::refresh_disc() {
    if (extension_.generation() == seen_generation_) return;
    seen_generation_ = extension_.generation();
    if (!extension_.serving()) {
        disc_text_ = kGameNoDisc;
        return;
    }
    std::uint8_t sector[kSectorSize];
    std::optional<std::string> label;
    if (extension_.read_sector(kPrimaryDescriptorSector, sector) == 0)
        label = iso9660_label(sector, sizeof sector);
    disc_text_ = label ? *label : kGameUnreadable;
}

void Game::frame() {
    refresh_disc();
    if (std::uint8_t* fb = display_.frame_buffer()) draw(fb, display_.format(), frames_, disc_text_);
    display_.writeback();
    if (kernel_.trace().recording()) {
        Json fields = Json::object();
        fields.set("n", frames_);
        kernel_.trace().event(kernel_.now(), "frame", fields);
    }
    ++frames_;
}

void Game::start() {
    for (unsigned i = 0; i < threads_; ++i) {
        std::string name;
        int priority;
        std::function<void()> body;
        if (i < std::size(kGameThreads)) {
            name = kGameThreads[i].name;
            priority = kGameThreads[i].priority;
        } else {
            name = "GameWorker" + std::to_string(i);
            priority = kGameWorkerPriority;
        }
        // The bodies keep nothing of their own on the heap across their waits: a boot may end
        // while they wait.
        switch (i) {
        case 0:
            body = [this] {
                for (;;) {
                    kernel_.wait_vblank();
                    frame();
                }
            };
            break;
        case 1:
            body = [this] {
                for (;;) kernel_.delay(5333);
            };
            break;
        case 2:
            body = [this] {
                for (std::uint32_t lba = 0;; ++lba) {
                    kernel_.delay(100000);
                    std::uint8_t sector[kSectorSize];
                    if (extension_.read_sector(lba % 21, sector) == 0) ++sectors_;
                }
            };
            break;
        default:
            body = [this] {
                for (;;) kernel_.delay(20000);
            };
        }
        int id = kernel_.create_thread(name, priority, kGameStack, ThreadKind::Game, std::move(body));
        ids_.push_back(id);
    }
    for (int id : ids_) kernel_.start_thread(id, 0, nullptr);
}

} // namespace sim
