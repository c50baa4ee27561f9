// Argument handling shared by the text renderer's commands (render, width, font).
#pragma once

#include <cstdint>
#include <string>

namespace text_tool {

// A decimal or 0x-prefixed hexadecimal number (with a leading '-' when min is negative) within
// [min, max].
bool parse_number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& value);

// The whole content of a file; false with the reason in `error`.
bool read_file(const std::string& path, std::string& bytes, std::string& error);

// Writes `size` bytes to a file, replacing it; false with the reason in `error`.
bool write_file(const std::string& path, const void* data, std::size_t size, std::string& error);

// The text of --text TEXT or --text-file FILE: exactly one of the two, and no NUL byte (the
// renderer's texts end at the first one). Returns 0 with the text, or the exit status (1 when the
// file cannot be read, 2 for bad usage) after printing why, prefixed by `command`.
int text_argument(const char* command, const char* text, const char* text_file, std::string& out);

bool ends_with(const std::string& s, const char* suffix);

} // namespace text_tool
