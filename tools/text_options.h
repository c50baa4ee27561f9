// What the text renderer's commands (render, width, font) share: their files and their text.
#pragma once

#include <optional>
#include <string>

#include "tools/cli.h"

namespace text_tool {

// The whole content of a file; false with the reason in `error`.
bool read_file(const std::string& path, std::string& bytes, std::string& error);

// Writes `size` bytes to a file, replacing it; false with the reason in `error`.
bool write_file(const std::string& path, const void* data, std::size_t size, std::string& error);

// The options --text TEXT and --text-file FILE, exactly one of which is given.
struct TextOptions {
    std::optional<std::string> text, file;
    void add_to(cli::Command& command);
    // The text, which holds no NUL byte (the renderer's texts end at the first one): 0 with
    // the text, or 1 after telling why the file cannot give it.
    int read(const cli::Command& command, std::string& out) const;
};

bool ends_with(const std::string& s, const char* suffix);

} // namespace text_tool
