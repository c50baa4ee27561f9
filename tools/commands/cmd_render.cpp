// quillomaret-sim render: one text_render call into a frame buffer of the caller's making,
// written out as a picture or as raw pixels.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/devices/picture.h"
#include "sim/files/names.h"
#include "sim/files/read.h"
#include "text/text.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/render_frame.h"
#include "tools/commands/text_options.h"
#include "tools/runs/outputs.h"

// Runs a single text_render call over a buffer held in memory and saves the buffer. Options are
// parsed into wide integers, checked against each other, and only then narrowed into the buffer's
// shape and the render::Call. The output is opened before the inputs are read, and the extension
// of its name selects both the extra checks and the writer used at the end. The call's result is
// reported and does not affect the exit status, so a refused call still leaves a file and ends as
// done.
int cmd_render(int argc, char** argv) {
    cli::Command command(
        "quillomaret-sim render",
        "Makes a frame buffer of STRIDE x 272 pixels of the pixel format, installs the embedded font, "
        "calls text_render once with these arguments and writes the buffer to FILE: a PNG picture "
        "when FILE ends in .png, the raw little-endian pixels when it ends in .raw. Prints the result as "
        "'result 0x0000' or 'result 0xffff'.\n\n"
        "Numbers are decimal or 0x-hexadecimal.");
    CLI::App& app = command.app();
    // Signed 64-bit variables hold both a full 32-bit pixel value and a negative opacity. The
    // range given with each option is what makes the later narrowing casts lossless.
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
    // Exactly two values are required, so scale[0] and scale[1] exist whether the option is given
    // or left at its default.
    cli::number(app, "--scale", scale, 0, 0xFFFF, "magnification (default 1 1)", "SX SY")->expected(2);
    text_tool::TextOptions text;
    text.add_to(command);
    cli::path(app, "--out", out, "where the buffer goes: FILE.png a PNG picture, FILE.raw the raw pixels", "FILE")
        ->required()
        ->check(outputs::named_for(outputs::Writes::picture_or_raw));
    command.failure("a file cannot be read or written, or --init holds another number of pixels");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    // This one answer governs the checks below and the choice of writer, so the two cannot
    // disagree.
    const bool png = sim::what_name_says(*out) == sim::NameSays::picture;
    // Raw output accepts higher formats, which lets a caller observe text_render refusing them; a
    // picture needs pixels that can be converted to RGB.
    if (png && format > 3)
        return command.usage_error("a PNG picture needs a pixel format from 0 to 3; write raw pixels");
    // With raw output a stride of 0 is accepted and gives an empty buffer.
    if (png && stride == 0) return command.usage_error("a PNG picture of stride 0 has no columns");
    // Every format but 3 has 2-byte pixels: a fill of 0x12345 is refused for format 0 and accepted
    // for format 3.
    if (format != 3 && fill > 0xFFFF) return command.usage_error("--fill does not fit a 2-byte pixel");
    // Input and output paths are compared before the output is opened, since both inputs are read
    // after that.
    if (std::optional<int> status =
            outputs::overlap(command, {{"--init", init}, {"--text-file", text.file}}, {{"--out", out}}))
        return *status;
    sim::OutputFile written;
    if (!outputs::open(command, written, out)) return cli::kFailed;
    std::string the_text;
    // A nonzero status means the text could not be had, and it becomes the command's own exit
    // status.
    if (const int status = text.read(command, the_text)) return status;

    const auto fmt = static_cast<std::uint16_t>(format), columns = static_cast<std::uint16_t>(stride);
    std::vector<std::uint8_t> buffer;
    if (init) {
        // The frame buffer's size is all the file may hold.
        std::string bytes, error;
        // The cap bounds the read before the size is checked: 512 x 272 pixels take 557056 bytes
        // in format 3 and 278528 in a 2-byte format. Whichever step fails leaves its message in
        // error.
        if (!sim::read_file(*init, render::init_cap(fmt, columns), bytes, error) ||
            !render::frame_from(*init, bytes, fmt, columns, buffer, error))
            return command.failed(error);
    } else {
        buffer = render::frame_filled(fmt, columns, static_cast<std::uint32_t>(fill));
    }
    render::Call call;
    call.x = static_cast<std::uint16_t>(x);
    call.y = static_cast<std::uint16_t>(y);
    call.fg = static_cast<std::uint32_t>(fg);
    call.bg = static_cast<std::uint32_t>(bg);
    // The default 17 is 0x11, both flag bits together, so set pixels are drawn in fg and clear
    // ones in bg.
    call.flags = static_cast<std::uint8_t>(flags);
    call.opacity = static_cast<std::int16_t>(opacity);
    call.scale_x = static_cast<std::uint16_t>(scale[0]);
    call.scale_y = static_cast<std::uint16_t>(scale[1]);
    // Drawing happens in place, so the buffer written below is the initial pixels with the text
    // over them.
    const std::uint32_t result = render::render_text(buffer, fmt, columns, call, the_text);

    std::string error;
    if (png) {
        // The stride is passed as the picture's width and again as the row length, so the PNG
        // shows every column of the buffer.
        if (!sim::write_png_rgb(written, sim::pixels_rgb(buffer.data(), static_cast<int>(stride), SCREEN_HEIGHT,
                                                         static_cast<int>(stride), static_cast<int>(format)),
                                static_cast<int>(stride), SCREEN_HEIGHT, error))
            return command.failed(error);
    } else {
        // An empty buffer (--stride 0) may have no address at all; fwrite must not be given one.
        if (!buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), written.stream());
        if (!outputs::commit(command, written)) return cli::kFailed;
    }
    // Printed last, after the writing branch has had its chance to return a failure.
    std::printf("result 0x%04x\n", static_cast<unsigned>(result));
    return cli::kDone;
}
