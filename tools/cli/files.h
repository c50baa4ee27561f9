// A file read or written whole in one call, with the system's reason when that fails.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The whole content of a file; false with the reason in `error`.
bool read_file(const std::string& path, std::string& bytes, std::string& error);

// Writes `size` bytes to a file, replacing it; false with the reason in `error`.
bool write_file(const std::string& path, const void* data, std::size_t size, std::string& error);

bool ends_with(const std::string& s, const char* suffix);

} // namespace cli
