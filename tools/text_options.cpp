#include "tools/text_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace text_tool {

bool parse_number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& value) {
    const char* p = text;
    bool negative = false;
    if (*p == '-' && min < 0) {
        negative = true;
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0') return false;
    std::uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else return false;
        magnitude = magnitude * base + digit;
        if (magnitude > (std::uint64_t{1} << 40)) return false; // far beyond any parameter
    }
    const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude)
                                    : static_cast<std::int64_t>(magnitude);
    if (v < min || v > max) return false;
    value = v;
    return true;
}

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
    if (std::fclose(f) != 0 || !written) {
        error = path + ": write error";
        return false;
    }
    return true;
}

int text_argument(const char* command, const char* text, const char* text_file, std::string& out) {
    if ((text == nullptr) == (text_file == nullptr)) {
        std::fprintf(stderr, "quillomaret-sim %s: give exactly one of --text and --text-file\n",
                     command);
        return 2;
    }
    if (text != nullptr) {
        out = text;
        return 0;
    }
    std::string error;
    if (!read_file(text_file, out, error)) {
        std::fprintf(stderr, "quillomaret-sim %s: %s\n", command, error.c_str());
        return 1;
    }
    if (out.find('\0') != std::string::npos) {
        std::fprintf(stderr, "quillomaret-sim %s: %s: the text holds a NUL byte\n", command,
                     text_file);
        return 2;
    }
    return 0;
}

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace text_tool
