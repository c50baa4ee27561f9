/*
 * Declares the two ways to give a text and fetches it from the one that was used. read() relies on
 * a successful parse: with `text` unset it dereferences `file` untested, which holds because
 * one_of demands one of the two.
 */
#include "tools/commands/text_options.h"

#include "sim/files/read.h"
#include "text/text.h"

namespace text_tool {

void TextOptions::add_to(cli::Command& command) {
    CLI::Option* t = command.app().add_option("--text", text, "the UTF-8 text")->option_text("TEXT");
    CLI::Option* f = cli::path(command.app(), "--text-file", file, "the text's bytes, taken as they are (no NUL)");
    command.one_of(t, f);
}

int TextOptions::read(const cli::Command& command, std::string& out) const {
    if (text) {
        out = *text;
        return cli::kDone;
    }
    // No byte past the most characters the renderer takes can change what it draws.
    const sim::InputCap cap{TEXT_MAX_CHARACTERS * 4, "the most that the " + std::to_string(TEXT_MAX_CHARACTERS) +
                                                        " characters the renderer takes can hold"};
    std::string error;
    if (!sim::read_file(*file, cap, out, error)) return command.failed(error);
    // Only the file needs this test, as a command-line argument ends at its first NUL.
    if (out.find('\0') != std::string::npos) return command.failed(*file + ": the text holds a NUL byte");
    return cli::kDone;
}

} // namespace text_tool
