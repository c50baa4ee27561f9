// quillomaret-sim font: the embedded font's bytes, and a picture of all its glyphs drawn by the
// renderer's own blitter.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/picture.h"
#include "text/blit.h"
#include "text/font.h"
#include "text/text.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/runs/outputs.h"
#include "tools/commands/text_options.h"

namespace {

// Colours as 8:8:8:8 pixels, red in the low byte.
constexpr std::uint32_t kSheetBackground = 0xFF402828;
constexpr std::uint32_t kGlyphForeground = 0xFFFFFFFF;
constexpr std::uint32_t kGlyphBackground = 0xFF000000;
constexpr std::uint32_t kCodeColour = 0xFFA0A0A0;
constexpr std::uint32_t kHeaderColour = 0xFF60E0F0;

constexpr int kGlyphScale = 4;
// A glyph cell is 5 by 10 dots, which makes 20 by 40 pixels at scale 4.
constexpr int kGlyphWidth = 5 * kGlyphScale, kGlyphHeight = 10 * kGlyphScale;
constexpr int kLeft = 40, kTop = 30;          // room for the row and column headings
constexpr int kPitchX = kGlyphWidth + 12;     // code label above, gaps between cells
// 12 rows for the code label, 40 for the glyph and 10 of gap make 62 rows per cell.
constexpr int kPitchY = 12 + kGlyphHeight + 10;
constexpr int kSheetWidth = kLeft + 16 * kPitchX;
// With the pitches above, the sheet comes to 552 by 1022 pixels.
constexpr int kSheetHeight = kTop + 16 * kPitchY;

// The renderer draws into a screen-sized scratch buffer; each piece is copied onto the sheet.
class Sheet {
public:
    Sheet() : rgb_(static_cast<std::size_t>(kSheetWidth) * kSheetHeight * 3) {
        for (int y = 0; y < kSheetHeight; ++y)
            for (int x = 0; x < kSheetWidth; ++x) put(x, y, kSheetBackground);
    }

    // Draws in the top left corner of the scratch buffer with the background filled in, so that
    // what an earlier piece left there is covered, then copies out just the text's width and 10
    // rows per unit of scale.
    void label(int x, int y, const char* text, int scale, std::uint32_t colour) {
        text_render(scratch_, kStride, 3, 0, 0, text, colour, kSheetBackground, TEXT_FG | TEXT_BG,
                    100, static_cast<std::uint16_t>(scale), static_cast<std::uint16_t>(scale));
        stamp(x, y, text_width(text, static_cast<std::uint16_t>(scale)), 10 * scale);
    }

    // Through the blitter itself, so that every code shows, 0x00 and the line feed included.
    void glyph(int x, int y, int code) {
        // The pen and the blend function are not among the blitter's arguments, so they are set in
        // the shared font state. The pen goes back to 0, 0 for every glyph because stamp() copies
        // from that corner.
        font_state.pen_x = 0;
        font_state.pen_y = 0;
        font_state.blend = blend_8888;
        glyph_blit32(scratch_, kStride, static_cast<std::int16_t>(code), 0, 10, 1,
                     kGlyphForeground, kGlyphBackground, TEXT_FG | TEXT_BG, 100, kGlyphScale,
                     kGlyphScale);
        stamp(x, y, kGlyphWidth, kGlyphHeight);
    }

    bool write(sim::OutputFile& file, std::string& error) const {
        return sim::write_png_rgb(file, rgb_, kSheetWidth, kSheetHeight, error);
    }

private:
    static constexpr int kStride = 512;

    void put(int x, int y, std::uint32_t pixel) {
        // Three bytes per pixel, row after row, with no bounds check: x and y must lie on the
        // sheet.
        std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * kSheetWidth + x) * 3];
        sim::pixel_rgb(3, pixel, p);
    }
    void stamp(int x, int y, int width, int height) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) put(x + c, y + r, scratch_[r * kStride + c]);
    }

    std::uint32_t scratch_[kStride * SCREEN_HEIGHT] = {};
    std::vector<std::uint8_t> rgb_;
};

bool draw_sheet(sim::OutputFile& file, std::string& error) {
    static const char kHex[] = "0123456789ABCDEF";
    // On the heap, because the scratch buffer is a member and would make a large object on the
    // stack.
    auto sheet = std::make_unique<Sheet>();
    // Must come before the first label, since the headings are drawn with this font too.
    font_load(embedded_font, nullptr);
    for (int i = 0; i < 16; ++i) {
        const char column[] = {'x', kHex[i], '\0'};
        const char row[] = {kHex[i], 'x', '\0'};
        sheet->label(kLeft + i * kPitchX, 5, column, 2, kHeaderColour);
        // The 12 skips the cell's code label and the 10 centres the 20-row heading on the 40-row
        // glyph.
        sheet->label(5, kTop + i * kPitchY + 12 + 10, row, 2, kHeaderColour);
    }
    for (int code = 0; code < 256; ++code) {
        // The high digit picks the row and the low digit the column. Code 0x41 goes to row 4,
        // column 1: x = 40 + 32 = 72, y = 30 + 4 * 62 = 278, with its glyph at y = 290.
        const int x = kLeft + code % 16 * kPitchX, y = kTop + code / 16 * kPitchY;
        const char label[] = {kHex[code >> 4], kHex[code & 15], '\0'};
        sheet->label(x, y, label, 1, kCodeColour);
        sheet->glyph(x, y + 12, code);
    }
    // The font can go before the file is written, as the sheet already holds finished pixels.
    font_unload();
    return sheet->write(file, error);
}

} // namespace

int cmd_font(int argc, char** argv) {
    cli::Command command("quillomaret-sim font",
                         "Writes the embedded font's bytes, or draws a picture of its glyphs; at "
                         "least one of the two.");
    std::optional<std::string> dump, sheet;
    cli::path(command.app(), "--dump", dump, "write the 2831 bytes of the embedded font")
        ->check(outputs::named_for(outputs::Writes::other, "the font's bytes"));
    cli::path(command.app(), "--sheet", sheet,
              "draw its 256 glyphs in a 16 x 16 grid, each labelled with its code, magnified four times",
              "FILE.png")
        ->check(outputs::named_for(outputs::Writes::picture));
    command.failure("a file could not be written");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    if (!dump && !sheet) return command.usage_error("give --dump FILE or --sheet FILE.png");
    // There are no input files, so only the two outputs can clash with each other.
    if (std::optional<int> status = outputs::overlap(command, {}, {{"--dump", dump}, {"--sheet", sheet}}))
        return *status;

    // Both are made before either is drawn.
    sim::OutputFile dump_out, sheet_out;
    if (!outputs::open(command, dump_out, dump) || !outputs::open(command, sheet_out, sheet)) return cli::kFailed;
    std::string error;
    if (dump) std::fwrite(embedded_font, 1, sizeof embedded_font, dump_out.stream());
    // The dump is finished before the sheet is drawn, so a later failure of the picture does not
    // cost the dump.
    if (dump && !outputs::commit(command, dump_out)) return cli::kFailed;
    if (sheet && !draw_sheet(sheet_out, error)) return command.failed(error);
    return cli::kDone;
}
