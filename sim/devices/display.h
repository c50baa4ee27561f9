// The display: a frame buffer of buffer width 512 in one of the four pixel formats, and the
// data cache in front of it. What the display shows is the frame buffer as it was at the last
// write-back of the data cache, so a picture is never caught half drawn and a missing
// write-back shows as no new picture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace sim {

inline constexpr int kScreenWidth = 480, kScreenHeight = 272, kBufferWidth = 512;

inline constexpr int bytes_per_pixel(std::uint32_t format) { return format == 3 ? 4 : 2; }

class Display {
public:
    // `present` false: the handheld has no frame buffer set up (buffer width 0).
    Display(bool present, std::uint32_t format)
        : present_(present), format_(format),
          size_(present ? static_cast<std::size_t>(kBufferWidth) * kScreenHeight * bytes_per_pixel(format) : 0),
          memory_(present ? page_memory(size_) : nullptr), shown_(size_) {}

    bool present() const { return present_; }
    std::uint32_t format() const { return format_; }
    int buffer_width() const { return present_ ? kBufferWidth : 0; }
    // The frame buffer being displayed; null when there is none. It starts a page and fills
    // whole pages (zero past its end), as the emulated CPU maps it.
    std::uint8_t* frame_buffer() { return memory_.get(); }
    std::size_t size() const { return size_; }

    // The data cache is written back: the display shows the frame buffer as it is now.
    void writeback() {
        if (present_) std::memcpy(shown_.data(), memory_.get(), size_);
        ++writebacks_;
    }
    std::uint64_t writebacks() const { return writebacks_; }

    // A sleeping handheld's display is dark.
    void set_dark(bool dark) { dark_ = dark; }
    bool dark() const { return dark_; }

    // What the display shows: 512 x 272 pixels in the display's format (all zero while dark
    // or with no frame buffer).
    std::vector<std::uint8_t> shown() const {
        if (dark_ || !present_)
            return std::vector<std::uint8_t>(static_cast<std::size_t>(kBufferWidth) * kScreenHeight *
                                             bytes_per_pixel(format_));
        return shown_;
    }

private:
    static constexpr std::size_t kPage = 4096;
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    static std::uint8_t* page_memory(std::size_t size) {
        std::size_t pages = (size + kPage - 1) / kPage * kPage;
        auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, pages));
        if (!p) throw std::bad_alloc();
        std::memset(p, 0, pages);
        return p;
    }

    bool present_;
    std::uint32_t format_;
    std::size_t size_;
    std::unique_ptr<std::uint8_t[], Free> memory_;
    std::vector<std::uint8_t> shown_;
    std::uint64_t writebacks_ = 0;
    bool dark_ = false;
};

} // namespace sim
