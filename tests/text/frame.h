// Test helpers: a frame buffer of stride x 272 pixels with a guard zone behind it, and small
// fonts built to order.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

inline constexpr int kRows = 272;

class Frame {
public:
    Frame(std::uint16_t format, std::uint16_t stride, std::uint32_t fill = 0)
        : format_(format), stride_(stride), bytes_((stride * kRows + kGuard) * pixel_bytes()) {
        for (int i = 0; i < stride * kRows + kGuard; ++i) put(i, i < stride * kRows ? fill : kGuardValue);
    }
    unsigned pixel_bytes() const { return format_ == 3 ? 4 : 2; }
    void* base() { return bytes_.data(); }
    std::uint16_t stride() const { return stride_; }
    std::uint16_t format() const { return format_; }
    std::uint32_t at(int x, int y) const { return get(y * stride_ + x); }
    void set(int x, int y, std::uint32_t v) { put(y * stride_ + x, v); }
    std::uint32_t get(int i) const {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes_.data() + i * pixel_bytes(), pixel_bytes());
        return v;
    }
    void put(int i, std::uint32_t v) { std::memcpy(bytes_.data() + i * pixel_bytes(), &v, pixel_bytes()); }
    bool guard_intact() const {
        for (int i = 0; i < kGuard; ++i)
            if (get(stride_ * kRows + i) != (kGuardValue & (pixel_bytes() == 4 ? 0xFFFFFFFFu : 0xFFFFu)))
                return false;
        return true;
    }
    // Pixels that differ from `fill`.
    int changed(std::uint32_t fill = 0) const {
        int n = 0;
        for (int i = 0; i < stride_ * kRows; ++i) n += get(i) != fill;
        return n;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    static constexpr int kGuard = 1024;
    static constexpr std::uint32_t kGuardValue = 0xA5A5A5A5;
    std::uint16_t format_;
    std::uint16_t stride_;
    std::vector<std::uint8_t> bytes_;
};

struct TestRange {
    std::uint16_t first, last, delta;
};

// A font of one byte per row: every glyph `advance` wide with the given rows.
struct TestGlyph {
    std::uint8_t advance;
    std::vector<std::uint8_t> rows;
};

inline std::vector<std::uint8_t> make_font(std::initializer_list<TestRange> ranges,
                                           std::uint16_t default_glyph, std::uint8_t cell_width,
                                           std::uint8_t cell_height, std::uint8_t bitmap_size,
                                           const std::vector<TestGlyph>& glyphs) {
    std::vector<std::uint8_t> f = {0x00, 0x01};
    auto u16 = [&f](std::uint16_t v) {
        f.push_back(static_cast<std::uint8_t>(v));
        f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u16(static_cast<std::uint16_t>(ranges.size()));
    u16(default_glyph);
    f.push_back(cell_width);
    f.push_back(cell_height);
    f.push_back(bitmap_size);
    for (const TestRange& r : ranges) {
        u16(r.first);
        u16(r.last);
        u16(r.delta);
    }
    for (const TestGlyph& g : glyphs) {
        f.push_back(g.advance);
        for (std::size_t i = 0; i < bitmap_size; ++i) f.push_back(i < g.rows.size() ? g.rows[i] : 0);
    }
    return f;
}
