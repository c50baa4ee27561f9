// quillomaret-sim render: one text_render call into a frame buffer of the caller's making,
// written out as a picture or as raw pixels.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/picture.h"
#include "text/font.h"
#include "text/text.h"
#include "tools/commands.h"
#include "tools/text_options.h"

namespace {

const char kUsage[] =
    "usage: quillomaret-sim render [--format N] [--stride N] [--init FILE | --fill V]\n"
    "         [--x N] [--y N] [--fg V] [--bg V] [--flags N] [--opacity N] [--scale SX SY]\n"
    "         (--text TEXT | --text-file FILE) --out FILE\n"
    "\n"
    "Makes a frame buffer of STRIDE x 272 pixels of the pixel format, installs the embedded\n"
    "font, calls text_render once with these arguments and writes the buffer to FILE: a PNG\n"
    "picture when FILE ends in .png, otherwise the raw little-endian pixels. Prints the result\n"
    "as 'result 0x0000' or 'result 0xffff'.\n"
    "\n"
    "  --format N       pixel format, 0 5:6:5, 1 5:5:5:1, 2 4:4:4:4, 3 8:8:8:8 (default 3);\n"
    "                   others have 2-byte pixels and are refused by text_render\n"
    "  --stride N       pixels per row (default 512)\n"
    "  --init FILE      initial pixels, raw little-endian, exactly STRIDE x 272 pixels\n"
    "  --fill V         every initial pixel V (default 0)\n"
    "  --x N, --y N     start position (default 0 0)\n"
    "  --fg V, --bg V   colours as raw pixel values (default 0xFFFFFFFF and 0)\n"
    "  --flags N        0x01 draws set pixels in fg, 0x10 clear pixels in bg (default 17)\n"
    "  --opacity N      percent; negative selects the inverted blend (default 100)\n"
    "  --scale SX SY    magnification (default 1 1)\n"
    "  --text TEXT      the UTF-8 text\n"
    "  --text-file FILE the text's bytes, taken as they are (no NUL)\n"
    "  --out FILE       where the buffer goes\n"
    "Numbers are decimal or 0x-hexadecimal.\n";

int usage_error(const char* message, const char* detail = "") {
    std::fprintf(stderr, "quillomaret-sim render: %s%s\ntry 'quillomaret-sim render --help'\n",
                 message, detail);
    return 2;
}

struct NumberOption {
    const char* name;
    std::int64_t min, max;
    std::int64_t* value;
    bool seen;
};

} // namespace

int cmd_render(int argc, char** argv) {
    std::int64_t format = 3, stride = 512, fill = 0, x = 0, y = 0, fg = 0xFFFFFFFF, bg = 0,
                 flags = 17, opacity = 100, scale_x = 1, scale_y = 1;
    NumberOption numbers[] = {
        {"--format", 0, 0xFFFF, &format, false},   {"--stride", 0, 0xFFFF, &stride, false},
        {"--fill", 0, 0xFFFFFFFF, &fill, false},   {"--x", 0, 0xFFFF, &x, false},
        {"--y", 0, 0xFFFF, &y, false},             {"--fg", 0, 0xFFFFFFFF, &fg, false},
        {"--bg", 0, 0xFFFFFFFF, &bg, false},       {"--flags", 0, 0xFF, &flags, false},
        {"--opacity", -32768, 32767, &opacity, false},
    };
    const char* init = nullptr;
    const char* text = nullptr;
    const char* text_file = nullptr;
    const char* out = nullptr;
    bool scale_seen = false;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        NumberOption* number = nullptr;
        for (NumberOption& n : numbers)
            if (std::strcmp(arg, n.name) == 0) number = &n;
        if (number != nullptr) {
            if (number->seen) return usage_error("option given twice: ", arg);
            if (i + 1 >= argc) return usage_error("missing value of ", arg);
            if (!text_tool::parse_number(argv[++i], number->min, number->max, *number->value)) {
                std::fprintf(stderr,
                             "quillomaret-sim render: %s: '%s' is not a number from %lld to "
                             "%lld\n",
                             arg, argv[i], static_cast<long long>(number->min),
                             static_cast<long long>(number->max));
                return 2;
            }
            number->seen = true;
            continue;
        }
        if (std::strcmp(arg, "--scale") == 0) {
            if (scale_seen) return usage_error("option given twice: ", arg);
            if (i + 2 >= argc) return usage_error("--scale takes two values, SX and SY");
            for (std::int64_t* v : {&scale_x, &scale_y}) {
                if (!text_tool::parse_number(argv[++i], 0, 0xFFFF, *v)) {
                    std::fprintf(stderr,
                                 "quillomaret-sim render: --scale: '%s' is not a number from 0 "
                                 "to 65535\n",
                                 argv[i]);
                    return 2;
                }
            }
            scale_seen = true;
            continue;
        }
        const char** target = std::strcmp(arg, "--init") == 0        ? &init
                              : std::strcmp(arg, "--text") == 0      ? &text
                              : std::strcmp(arg, "--text-file") == 0 ? &text_file
                              : std::strcmp(arg, "--out") == 0       ? &out
                                                                     : nullptr;
        if (target == nullptr) return usage_error("unknown argument ", arg);
        if (*target != nullptr) return usage_error("option given twice: ", arg);
        if (i + 1 >= argc) return usage_error("missing value of ", arg);
        *target = argv[++i];
    }

    if (out == nullptr) return usage_error("--out FILE is required");
    bool fill_seen = false;
    for (const NumberOption& n : numbers) fill_seen |= n.value == &fill && n.seen;
    if (init != nullptr && fill_seen) return usage_error("give --init or --fill, not both");
    std::string the_text;
    if (const int status = text_tool::text_argument("render", text, text_file, the_text))
        return status;

    const int pixel_bytes = format == 3 ? 4 : 2;
    const bool png = text_tool::ends_with(out, ".png");
    if (png && format > 3)
        return usage_error("a PNG picture needs a pixel format from 0 to 3; write raw pixels");
    if (png && stride == 0) return usage_error("a PNG picture of stride 0 has no columns");
    if (pixel_bytes == 2 && fill > 0xFFFF)
        return usage_error("--fill does not fit a 2-byte pixel");

    const std::size_t pixel_count = static_cast<std::size_t>(stride) * SCREEN_HEIGHT;
    std::vector<std::uint8_t> buffer(pixel_count * pixel_bytes);
    if (init != nullptr) {
        std::string bytes, error;
        if (!text_tool::read_file(init, bytes, error)) {
            std::fprintf(stderr, "quillomaret-sim render: %s\n", error.c_str());
            return 1;
        }
        if (bytes.size() != buffer.size()) {
            std::fprintf(stderr,
                         "quillomaret-sim render: %s: %zu bytes, but %lld x %d pixels of %d "
                         "bytes are %zu\n",
                         init, bytes.size(), static_cast<long long>(stride), SCREEN_HEIGHT,
                         pixel_bytes, buffer.size());
            return 2;
        }
        std::memcpy(buffer.data(), bytes.data(), buffer.size());
    } else {
        for (std::size_t i = 0; i < pixel_count; ++i)
            for (int b = 0; b < pixel_bytes; ++b)
                buffer[i * pixel_bytes + b] = static_cast<std::uint8_t>(fill >> (8 * b));
    }

    font_load(embedded_font, nullptr);
    const std::uint32_t result = text_render(
        buffer.data(), static_cast<std::uint16_t>(stride), static_cast<std::uint16_t>(format),
        static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), the_text.c_str(),
        static_cast<std::uint32_t>(fg), static_cast<std::uint32_t>(bg),
        static_cast<std::uint8_t>(flags), static_cast<std::int16_t>(opacity),
        static_cast<std::uint16_t>(scale_x), static_cast<std::uint16_t>(scale_y));
    font_unload();

    std::string error;
    const bool written =
        png ? sim::write_png(out, buffer.data(), static_cast<int>(stride), SCREEN_HEIGHT,
                             static_cast<int>(stride), static_cast<int>(format), error)
            : text_tool::write_file(out, buffer.data(), buffer.size(), error);
    if (!written) {
        std::fprintf(stderr, "quillomaret-sim render: %s\n", error.c_str());
        return 1;
    }
    std::printf("result 0x%04x\n", static_cast<unsigned>(result));
    return 0;
}
