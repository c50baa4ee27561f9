// Pictures of a frame buffer: PNG files of the 480 x 272 screen (or any width x height) from
// pixels in one of the display's four formats. Channel 0 is red, 1 green, 2 blue; each is
// widened to 8 bits by bit replication; the picture is opaque.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/files/output.h"

namespace sim {

// Bytes per pixel of a pixel format: 4 for format 3, 2 for the others.
int pixel_bytes(int format);

// RGB of one pixel value of `format` (0 to 3).
void pixel_rgb(int format, std::uint32_t pixel, std::uint8_t rgb[3]);

// Writes `width` x `height` pixels, rows `stride` pixels apart, little-endian, of `format` (0 to
// 3) as a PNG file. False, with the reason in `error`, when the file cannot be written.
bool write_png(const std::string& file, const void* pixels, int width, int height, int stride,
               int format, std::string& error);

// The RGB picture (3 bytes a pixel, rows packed) of `width` x `height` pixels, rows `stride`
// pixels apart, little-endian, of `format` (0 to 3).
std::vector<std::uint8_t> pixels_rgb(const void* pixels, int width, int height, int stride, int format);

// Reads a PNG file as an RGB picture (any colour type; an alpha channel is composed over
// black) of exactly `width` x `height` pixels: the file is read no further than such a picture
// needs (about 2 MB for the screen) and a picture of another size is refused from its header,
// before anything of it is decoded ("FILE is 2 x 1, not 480 x 272"). False, with the reason in
// `error`, when it cannot be read.
bool read_png_rgb(const std::string& file, int width, int height, std::vector<std::uint8_t>& rgb,
                  std::string& error);
// The same of PNG bytes, which messages call `name`.
bool decode_png_rgb(const std::string& name, const std::vector<std::uint8_t>& bytes, int width, int height,
                    std::vector<std::uint8_t>& rgb, std::string& error);
// Reads a PNG file of any size up to 2^26 pixels, which it gives in `width` and `height`.
bool read_png_rgb(const std::string& file, std::vector<std::uint8_t>& rgb, int& width, int& height,
                  std::string& error);

// Writes an RGB picture (3 bytes a pixel, rows packed) as a PNG file: the file named, or one
// the caller opened before its work, which it then gives its name.
bool write_png_rgb(const std::string& file, const std::vector<std::uint8_t>& rgb, int width,
                   int height, std::string& error);
bool write_png_rgb(OutputFile& out, const std::vector<std::uint8_t>& rgb, int width, int height,
                   std::string& error);

} // namespace sim
