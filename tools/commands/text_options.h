// What the text renderer's commands (render, width, font) share: the text they are given.
#pragma once

#include <optional>
#include <string>

#include "tools/cli/cli.h"

namespace text_tool {

// The options --text TEXT and --text-file FILE, exactly one of which is given.
struct TextOptions {
    std::optional<std::string> text, file;
    void add_to(cli::Command& command);
    // The text, which holds no NUL byte (the renderer's texts end at the first one): 0 with
    // the text, or 1 after telling why the file cannot give it.
    int read(const cli::Command& command, std::string& out) const;
};

} // namespace text_tool
