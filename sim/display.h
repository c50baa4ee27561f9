// The display: a frame buffer of buffer width 512 in one of the four pixel formats, and the
// data cache in front of it. What the display shows is the frame buffer as it was at the last
// write-back of the data cache, so a picture is never caught half drawn and a missing
// write-back shows as no new picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sim {

inline constexpr int kScreenWidth = 480, kScreenHeight = 272, kBufferWidth = 512;

inline constexpr int bytes_per_pixel(std::uint32_t format) { return format == 3 ? 4 : 2; }

class Display {
public:
    // `present` false: the handheld has no frame buffer set up (buffer width 0).
    Display(bool present, std::uint32_t format)
        : present_(present), format_(format),
          memory_(present ? static_cast<std::size_t>(kBufferWidth) * kScreenHeight *
                                bytes_per_pixel(format)
                          : 0),
          shown_(memory_.size()) {}

    bool present() const { return present_; }
    std::uint32_t format() const { return format_; }
    int buffer_width() const { return present_ ? kBufferWidth : 0; }
    // The frame buffer being displayed; null when there is none.
    std::uint8_t* frame_buffer() { return present_ ? memory_.data() : nullptr; }
    std::size_t size() const { return memory_.size(); }

    // The data cache is written back: the display shows the frame buffer as it is now.
    void writeback() {
        if (present_) std::memcpy(shown_.data(), memory_.data(), memory_.size());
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
    bool present_;
    std::uint32_t format_;
    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> shown_;
    std::uint64_t writebacks_ = 0;
    bool dark_ = false;
};

} // namespace sim
