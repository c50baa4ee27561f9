#include "tools/text_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace text_tool {

bool read_file(const std::string& path, std::string& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const void* data, std::size_t size, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // An empty buffer may have no address at all; fwrite must not be given one.
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    const int err = errno;
    if (std::fclose(f) != 0 || !written) {
        error = path + ": " + std::strerror(written ? errno : err);
        return false;
    }
    return true;
}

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
    std::string error;
    if (!read_file(*file, out, error)) return command.failed(error);
    if (out.find('\0') != std::string::npos) return command.failed(*file + ": the text holds a NUL byte");
    return cli::kDone;
}

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace text_tool
