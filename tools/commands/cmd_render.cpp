// quillomaret-sim render: one text_render call into a frame buffer of the caller's making,
// written out as a picture or as raw pixels.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/picture.h"
#include "sim/files/names.h"
#include "sim/files/read.h"
#include "text/font.h"
#include "text/text.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/outputs.h"
#include "tools/commands/text_options.h"

int cmd_render(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim render",
        "Makes a frame buffer of STRIDE x 272 pixels of the pixel format, installs the embedded font, "
        "calls text_render once with these arguments and writes the buffer to FILE: a PNG picture "
        "when FILE ends in .png, the raw little-endian pixels when it ends in .raw. Prints the result as "
        "'result 0x0000' or 'result 0xffff'.\n\n"
        "Numbers are decimal or 0x-hexadecimal.");
    CLI::App& app = command.app();
    std::int64_t format = 3, stride = 512, fill = 0, x = 0, y = 0, fg = 0xFFFFFFFF, bg = 0, flags = 17,
                 opacity = 100;
    std::vector<std::int64_t> scale = {1, 1};
    std::optional<std::string> init, out;
    cli::number(app, "--format", format, 0, 0xFFFF,
                "pixel format, 0 5:6:5, 1 5:5:5:1, 2 4:4:4:4, 3 8:8:8:8 (default 3); others have 2-byte "
                "pixels and are refused by text_render");
    cli::number(app, "--stride", stride, 0, 0xFFFF, "pixels per row (default 512)");
    CLI::Option* init_option =
        cli::path(app, "--init", init, "initial pixels, raw little-endian, exactly STRIDE x 272 pixels");
    CLI::Option* fill_option = cli::number(app, "--fill", fill, 0, 0xFFFFFFFF, "every initial pixel V (default 0)", "V");
    command.either(init_option, fill_option);
    cli::number(app, "--x", x, 0, 0xFFFF, "start column (default 0)");
    cli::number(app, "--y", y, 0, 0xFFFF, "start row (default 0)");
    cli::number(app, "--fg", fg, 0, 0xFFFFFFFF, "the foreground colour as a raw pixel value (default 0xFFFFFFFF)", "V");
    cli::number(app, "--bg", bg, 0, 0xFFFFFFFF, "the background colour as a raw pixel value (default 0)", "V");
    cli::number(app, "--flags", flags, 0, 0xFF, "0x01 draws set pixels in fg, 0x10 clear pixels in bg (default 17)");
    cli::number(app, "--opacity", opacity, -32768, 32767, "percent; negative selects the inverted blend (default 100)");
    cli::number(app, "--scale", scale, 0, 0xFFFF, "magnification (default 1 1)", "SX SY")->expected(2);
    text_tool::TextOptions text;
    text.add_to(command);
    cli::path(app, "--out", out, "where the buffer goes: FILE.png a PNG picture, FILE.raw the raw pixels", "FILE")
        ->required()
        ->check(outputs::named_for(outputs::Writes::picture_or_raw));
    command.failure("a file cannot be read or written, or --init holds another number of pixels");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    const int pixel_bytes = format == 3 ? 4 : 2;
    const bool png = sim::what_name_says(*out) == sim::NameSays::picture;
    if (png && format > 3)
        return command.usage_error("a PNG picture needs a pixel format from 0 to 3; write raw pixels");
    if (png && stride == 0) return command.usage_error("a PNG picture of stride 0 has no columns");
    if (pixel_bytes == 2 && fill > 0xFFFF) return command.usage_error("--fill does not fit a 2-byte pixel");
    if (std::optional<int> status =
            outputs::overlap(command, {{"--init", init}, {"--text-file", text.file}}, {{"--out", out}}))
        return *status;
    sim::OutputFile written;
    if (!outputs::open(command, written, out)) return cli::kFailed;
    std::string the_text;
    if (const int status = text.read(command, the_text)) return status;

    const std::size_t pixel_count = static_cast<std::size_t>(stride) * SCREEN_HEIGHT;
    std::vector<std::uint8_t> buffer(pixel_count * pixel_bytes);
    if (init) {
        // The frame buffer's size is all the file may hold.
        const std::string pixels = std::to_string(stride) + " x " + std::to_string(SCREEN_HEIGHT) + " pixels of " +
                                   std::to_string(pixel_bytes) + " bytes";
        std::string bytes, error;
        if (!sim::read_file(*init, {buffer.size(), "but " + pixels + " are " + std::to_string(buffer.size())}, bytes,
                            error))
            return command.failed(error);
        if (bytes.size() != buffer.size())
            return command.failed(*init + ": " + std::to_string(bytes.size()) + " bytes, but " + pixels + " are " +
                                  std::to_string(buffer.size()));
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
        static_cast<std::uint16_t>(scale[0]), static_cast<std::uint16_t>(scale[1]));
    font_unload();

    std::string error;
    if (png) {
        if (!sim::write_png_rgb(written, sim::pixels_rgb(buffer.data(), static_cast<int>(stride), SCREEN_HEIGHT,
                                                         static_cast<int>(stride), static_cast<int>(format)),
                                static_cast<int>(stride), SCREEN_HEIGHT, error))
            return command.failed(error);
    } else {
        // An empty buffer (--stride 0) may have no address at all; fwrite must not be given one.
        if (!buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), written.stream());
        if (!outputs::commit(command, written)) return cli::kFailed;
    }
    std::printf("result 0x%04x\n", static_cast<unsigned>(result));
    return cli::kDone;
}
