// quillomaret-sim width: what text_width measures for a text with the embedded font.
#include <cstdio>
#include <string>

#include "text/font.h"
#include "text/text.h"
#include "tools/cli/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/text_options.h"

// Measures one text, given as an argument or in a file, and prints its width on standard output.
// The text is fetched before the font is loaded, so a file that cannot be read returns with no
// font to unload.
int cmd_width(int argc, char** argv) {
    cli::Command command("quillomaret-sim width",
                         "Prints the width in pixels that text_width gives for the text with the "
                         "embedded font.");
    std::uint16_t scale = 1;
    cli::number(command.app(), "--scale", scale, 0, 0xFFFF, "magnification (default 1)");
    text_tool::TextOptions text;
    text.add_to(command);
    command.failure("the text file cannot be read or holds a NUL byte");
    if (std::optional<int> status = command.parse(argc, argv)) return *status;

    std::string the_text;
    if (const int status = text.read(command, the_text)) return status;
    font_load(embedded_font, nullptr);
    // c_str() makes a NUL byte the text's end, which is why TextOptions::read refuses a file that
    // holds one.
    const unsigned width = text_width(the_text.c_str(), scale);
    font_unload();
    std::printf("%u\n", width);
    return cli::kDone;
}
