// quillomaret-sim width: what text_width measures for a text with the embedded font.
#include <cstdio>
#include <cstring>
#include <string>

#include "text/font.h"
#include "text/text.h"
#include "tools/commands.h"
#include "tools/text_options.h"

namespace {

const char kUsage[] =
    "usage: quillomaret-sim width [--scale N] (--text TEXT | --text-file FILE)\n"
    "\n"
    "Prints the width in pixels that text_width gives for the text with the embedded font.\n"
    "\n"
    "  --scale N        magnification, 0 to 65535 (default 1)\n"
    "  --text TEXT      the UTF-8 text\n"
    "  --text-file FILE the text's bytes, taken as they are (no NUL)\n";

int usage_error(const char* message, const char* detail = "") {
    std::fprintf(stderr, "quillomaret-sim width: %s%s\ntry 'quillomaret-sim width --help'\n",
                 message, detail);
    return 2;
}

} // namespace

int cmd_width(int argc, char** argv) {
    std::int64_t scale = 1;
    bool scale_seen = false;
    const char* text = nullptr;
    const char* text_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--scale") == 0) {
            if (scale_seen) return usage_error("option given twice: ", arg);
            if (i + 1 >= argc) return usage_error("missing value of ", arg);
            if (!text_tool::parse_number(argv[++i], 0, 0xFFFF, scale)) {
                std::fprintf(stderr,
                             "quillomaret-sim width: --scale: '%s' is not a number from 0 to "
                             "65535\n",
                             argv[i]);
                return 2;
            }
            scale_seen = true;
            continue;
        }
        const char** target = std::strcmp(arg, "--text") == 0        ? &text
                              : std::strcmp(arg, "--text-file") == 0 ? &text_file
                                                                     : nullptr;
        if (target == nullptr) return usage_error("unknown argument ", arg);
        if (*target != nullptr) return usage_error("option given twice: ", arg);
        if (i + 1 >= argc) return usage_error("missing value of ", arg);
        *target = argv[++i];
    }
    std::string the_text;
    if (const int status = text_tool::text_argument("width", text, text_file, the_text))
        return status;
    font_load(embedded_font, nullptr);
    const unsigned width = text_width(the_text.c_str(), static_cast<std::uint16_t>(scale));
    font_unload();
    std::printf("%u\n", width);
    return 0;
}
