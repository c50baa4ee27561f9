#include "sim/devices/picture.h"

#include <png.h>

#include <cstdio>
#include <utility>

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

bool read_png_rgb(const std::string& file, std::vector<std::uint8_t>& rgb, int& width, int& height,
                  std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        error = file + ": cannot read PNG: " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        error = file + ": cannot read PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgb = std::move(out);
    return true;
}

} // namespace sim
