#include "sim/devices/picture.h"

#include <png.h>

#include <cstdio>
#include <utility>

#include "sim/files/read.h"

namespace sim {

int pixel_bytes(int format) { return format == 3 ? 4 : 2; }

namespace {
// Widens an n-bit channel value to 8 bits by repeating its bits.
std::uint8_t widen(std::uint32_t v, int bits) {
    std::uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << bits) | v;
        have += bits;
    }
    return static_cast<std::uint8_t>(out >> (have - 8));
}
} // namespace

void pixel_rgb(int format, std::uint32_t p, std::uint8_t rgb[3]) {
    switch (format) {
    case 0:
        rgb[0] = widen(p & 0x1F, 5);
        rgb[1] = widen((p >> 5) & 0x3F, 6);
        rgb[2] = widen((p >> 11) & 0x1F, 5);
        break;
    case 1:
        rgb[0] = widen(p & 0x1F, 5);
        rgb[1] = widen((p >> 5) & 0x1F, 5);
        rgb[2] = widen((p >> 10) & 0x1F, 5);
        break;
    case 2:
        rgb[0] = widen(p & 0xF, 4);
        rgb[1] = widen((p >> 4) & 0xF, 4);
        rgb[2] = widen((p >> 8) & 0xF, 4);
        break;
    default:
        rgb[0] = static_cast<std::uint8_t>(p);
        rgb[1] = static_cast<std::uint8_t>(p >> 8);
        rgb[2] = static_cast<std::uint8_t>(p >> 16);
        break;
    }
}

bool write_png_rgb(const std::string& file, const std::vector<std::uint8_t>& rgb, int width,
                   int height, std::string& error) {
    OutputFile out;
    return out.open(file, error) && write_png_rgb(out, rgb, width, height, error);
}

bool write_png_rgb(OutputFile& out, const std::vector<std::uint8_t>& rgb, int width, int height,
                   std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = out.name() + ": cannot write PNG";
        return false;
    }
    png_init_io(png, out.stream());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.commit(error);
}

std::vector<std::uint8_t> pixels_rgb(const void* pixels, int width, int height, int stride, int format) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    int bpp = pixel_bytes(format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(bpp);
            std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
            if (bpp == 4) v |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            pixel_rgb(format, v, &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3]);
        }
    return rgb;
}

bool write_png(const std::string& file, const void* pixels, int width, int height, int stride,
               int format, std::string& error) {
    return write_png_rgb(file, pixels_rgb(pixels, width, height, stride, format), width, height, error);
}

namespace {

// The most bytes a PNG file of width x height pixels needs: its rows uncompressed at 16 bits a
// channel with alpha, each with its filter byte, twice over for the chunks that hold no pixels
// and the framing of the stored data. About 2 MB for the screen's 480 x 272.
std::uint64_t png_cap(std::uint64_t width, std::uint64_t height) { return 2 * height * (1 + 8 * width) + 65536; }

// The most pixels a picture of any size read here may have (a timeline's is far smaller).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

// Decodes `bytes` as an RGB picture. With `want_width` and `want_height` above 0 a picture of
// another size is refused from its header, before anything of it is decoded.
bool decode(const std::string& name, const std::uint8_t* bytes, std::size_t size, int want_width, int want_height,
            std::vector<std::uint8_t>& rgb, int& width, int& height, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) {
        error = name + ": cannot read PNG: " + image.message;
        return false;
    }
    const std::uint64_t w = image.width, h = image.height;
    if (want_width > 0 && (w != static_cast<std::uint64_t>(want_width) || h != static_cast<std::uint64_t>(want_height))) {
        error = name + " is " + std::to_string(w) + " x " + std::to_string(h) + ", not " + std::to_string(want_width) +
                " x " + std::to_string(want_height);
        png_image_free(&image);
        return false;
    }
    if (w * h > kMaxPixels) {
        error = name + " is " + std::to_string(w) + " x " + std::to_string(h) + ", more than the " +
                std::to_string(kMaxPixels) + " pixels a picture read here may have";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        error = name + ": cannot read PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    rgb = std::move(out);
    return true;
}

} // namespace

bool decode_png_rgb(const std::string& name, const std::vector<std::uint8_t>& bytes, int width, int height,
                    std::vector<std::uint8_t>& rgb, std::string& error) {
    int w = 0, h = 0;
    return decode(name, bytes.data(), bytes.size(), width, height, rgb, w, h, error);
}

bool read_png_rgb(const std::string& file, int width, int height, std::vector<std::uint8_t>& rgb,
                  std::string& error) {
    std::vector<std::uint8_t> bytes;
    const InputCap cap{png_cap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)),
                       "the most a PNG picture of " + std::to_string(width) + " x " + std::to_string(height) +
                           " needs"};
    return read_file(file, cap, bytes, error) && decode_png_rgb(file, bytes, width, height, rgb, error);
}

bool read_png_rgb(const std::string& file, std::vector<std::uint8_t>& rgb, int& width, int& height,
                  std::string& error) {
    std::vector<std::uint8_t> bytes;
    const InputCap cap{png_cap(8192, 8192), "the most a PNG picture of " + std::to_string(kMaxPixels) + " pixels needs"};
    return read_file(file, cap, bytes, error) &&
           decode(file, bytes.data(), bytes.size(), 0, 0, rgb, width, height, error);
}

} // namespace sim
