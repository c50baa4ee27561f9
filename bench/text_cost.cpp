// quillomaret-bench-text CASE: one text_render workload, to be counted under callgrind:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no
//            --toggle-collect=text_render build/bench/quillomaret-bench-text menu
//
// prints "Collected : N", the instructions of the text_render calls. A benchmark, not a test.
#include <cstdio>
#include <string>
#include <vector>

#include "text/font.h"
#include "text/text.h"
#include "tools/cli/cli.h"

namespace {

// Looks CASE up in kCases and runs that entry once on a zeroed frame with rows of 512 pixels. main
// loads the embedded font before the case and unloads it after, outside the case's own text_render
// calls.
const char* const kMenu[] = {
    "QUILLOMARET",
    "Driver: Sony NP9660 Driver",
    "magic 0x47454558",
    "Current:",
    "disc_image_number_01.iso",
    "Selected:",
    "< disc_image_number_02.iso >",
    "",
    "RIGHT/R next   LEFT/L previous",
    "CIRCLE mount",
    "CROSS leave",
};

struct Case {
    const char* name;
    const char* summary;
    void (*run)(std::vector<std::uint32_t>& frame);
};

// Lines start 24 pixels apart, and the empty string takes its step too: it sits at y = 168, the
// next line at 192 and the last of the eleven at 240.
void menu(std::vector<std::uint32_t>& frame, std::int16_t opacity) {
    std::uint16_t y = 0;
    for (const char* line : kMenu) {
        text_render(frame.data(), 512, 3, 0, y, line, 0xFFFFFFFF, 0, TEXT_FG | TEXT_BG, opacity, 2, 2);
        y = static_cast<std::uint16_t>(y + 24);
    }
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
const Case kCases[] = {
    {"menu", "eleven menu lines at scale 2, plain stores",
     [](std::vector<std::uint32_t>& f) { menu(f, 100); }},
    {"menu-blend", "the same lines blended at opacity 50",
     [](std::vector<std::uint32_t>& f) { menu(f, 50); }},
    {"screen", "one blank glyph painted over 480 x 270 pixels (scale 96 x 27)",
     [](std::vector<std::uint32_t>& f) {
         // The scales follow from a cell of 5 x 10 font pixels: 5 x 96 = 480 and 10 x 27 = 270.
         text_render(f.data(), 512, 3, 0, 0, " ", 0, 0xFF00FF00, TEXT_BG, 100, 96, 27);
     }},
    {"huge", "one glyph at scale 65535 x 65535, clipped to the screen",
     [](std::vector<std::uint32_t>& f) {
         // 65535 is the largest 16-bit scale; the cell would be 5 x 65535 = 327675 pixels wide,
         // more than 16 bits hold.
         text_render(f.data(), 512, 3, 0, 0, "W", 0xFFFFFFFF, 0xFF00FF00, TEXT_FG | TEXT_BG, 100,
                     65535, 65535);
     }},
};

} // namespace

int main(int argc, char** argv) {
    std::string cases;
    // Pads each name to 12 columns: "menu" gets 8 blanks. A longer name would be cut.
    for (const Case& c : kCases) cases += "  " + (std::string(c.name) + "            ").substr(0, 12) + c.summary + "\n";
    cli::Command command("quillomaret-bench-text", "Runs one text_render workload, to be counted under "
                                                   "callgrind.\n\ncases:\n" + cases);
    std::string name;
    command.app().add_option("CASE", name, "the workload")->required();
    if (std::optional<int> status = command.parse(argc, argv)) return *status;
    for (const Case& c : kCases) {
        if (name != c.name) continue;
        // The row length here must match the 512 that the cases pass to text_render.
        std::vector<std::uint32_t> frame(512 * SCREEN_HEIGHT);
        font_load(embedded_font, nullptr);
        c.run(frame);
        font_unload();
        return cli::kDone;
    }
    return command.usage_error("unknown CASE '" + name + "'");
}
