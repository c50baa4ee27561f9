// quillomaret-sim font: the embedded font's bytes, and a picture of all its glyphs drawn by the
// renderer's own blitter.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/picture.h"
#include "text/blit.h"
#include "text/font.h"
#include "text/text.h"
#include "tools/commands.h"
#include "tools/text_options.h"

namespace {

const char kUsage[] =
    "usage: quillomaret-sim font [--dump FILE] [--sheet FILE.png]\n"
    "\n"
    "  --dump FILE       write the 2831 bytes of the embedded font\n"
    "  --sheet FILE.png  draw its 256 glyphs in a 16 x 16 grid, each labelled with its code,\n"
    "                    magnified four times\n"
    "At least one of the two.\n";

int usage_error(const char* message, const char* detail = "") {
    std::fprintf(stderr, "quillomaret-sim font: %s%s\ntry 'quillomaret-sim font --help'\n",
                 message, detail);
    return 2;
}

// Colours as 8:8:8:8 pixels, red in the low byte.
constexpr std::uint32_t kSheetBackground = 0xFF402828;
constexpr std::uint32_t kGlyphForeground = 0xFFFFFFFF;
constexpr std::uint32_t kGlyphBackground = 0xFF000000;
constexpr std::uint32_t kCodeColour = 0xFFA0A0A0;
constexpr std::uint32_t kHeaderColour = 0xFF60E0F0;

constexpr int kGlyphScale = 4;
constexpr int kGlyphWidth = 5 * kGlyphScale, kGlyphHeight = 10 * kGlyphScale;
constexpr int kLeft = 40, kTop = 30;          // room for the row and column headings
constexpr int kPitchX = kGlyphWidth + 12;     // code label above, gaps between cells
constexpr int kPitchY = 12 + kGlyphHeight + 10;
constexpr int kSheetWidth = kLeft + 16 * kPitchX;
constexpr int kSheetHeight = kTop + 16 * kPitchY;

// The renderer draws into a screen-sized scratch buffer; each piece is copied onto the sheet.
class Sheet {
public:
    Sheet() : rgb_(static_cast<std::size_t>(kSheetWidth) * kSheetHeight * 3) {
        for (int y = 0; y < kSheetHeight; ++y)
            for (int x = 0; x < kSheetWidth; ++x) put(x, y, kSheetBackground);
    }

    void label(int x, int y, const char* text, int scale, std::uint32_t colour) {
        text_render(scratch_, kStride, 3, 0, 0, text, colour, kSheetBackground, TEXT_FG | TEXT_BG,
                    100, static_cast<std::uint16_t>(scale), static_cast<std::uint16_t>(scale));
        stamp(x, y, text_width(text, static_cast<std::uint16_t>(scale)), 10 * scale);
    }

    // Through the blitter itself, so that every code shows, 0x00 and the line feed included.
    void glyph(int x, int y, int code) {
        font_state.pen_x = 0;
        font_state.pen_y = 0;
        font_state.blend = blend_8888;
        glyph_blit32(scratch_, kStride, static_cast<std::int16_t>(code), 0, 10, 1,
                     kGlyphForeground, kGlyphBackground, TEXT_FG | TEXT_BG, 100, kGlyphScale,
                     kGlyphScale);
        stamp(x, y, kGlyphWidth, kGlyphHeight);
    }

    bool write(const std::string& file, std::string& error) const {
        return sim::write_png_rgb(file, rgb_, kSheetWidth, kSheetHeight, error);
    }

private:
    static constexpr int kStride = 512;

    void put(int x, int y, std::uint32_t pixel) {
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

bool draw_sheet(const std::string& file, std::string& error) {
    static const char kHex[] = "0123456789ABCDEF";
    auto sheet = std::make_unique<Sheet>();
    font_load(embedded_font, nullptr);
    for (int i = 0; i < 16; ++i) {
        const char column[] = {'x', kHex[i], '\0'};
        const char row[] = {kHex[i], 'x', '\0'};
        sheet->label(kLeft + i * kPitchX, 5, column, 2, kHeaderColour);
        sheet->label(5, kTop + i * kPitchY + 12 + 10, row, 2, kHeaderColour);
    }
    for (int code = 0; code < 256; ++code) {
        const int x = kLeft + code % 16 * kPitchX, y = kTop + code / 16 * kPitchY;
        const char label[] = {kHex[code >> 4], kHex[code & 15], '\0'};
        sheet->label(x, y, label, 1, kCodeColour);
        sheet->glyph(x, y + 12, code);
    }
    font_unload();
    return sheet->write(file, error);
}

} // namespace

int cmd_font(int argc, char** argv) {
    const char* dump = nullptr;
    const char* sheet = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const char** target = std::strcmp(arg, "--dump") == 0    ? &dump
                              : std::strcmp(arg, "--sheet") == 0 ? &sheet
                                                                 : nullptr;
        if (target == nullptr) return usage_error("unknown argument ", arg);
        if (*target != nullptr) return usage_error("option given twice: ", arg);
        if (i + 1 >= argc) return usage_error("missing value of ", arg);
        *target = argv[++i];
    }
    if (dump == nullptr && sheet == nullptr) return usage_error("give --dump FILE or --sheet FILE.png");
    if (sheet != nullptr && !text_tool::ends_with(sheet, ".png"))
        return usage_error("the sheet is a PNG picture; its name must end in .png: ", sheet);

    std::string error;
    if (dump != nullptr && !text_tool::write_file(dump, embedded_font, sizeof embedded_font, error)) {
        std::fprintf(stderr, "quillomaret-sim font: %s\n", error.c_str());
        return 1;
    }
    if (sheet != nullptr && !draw_sheet(sheet, error)) {
        std::fprintf(stderr, "quillomaret-sim font: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
