#include "shared/strings.h"

namespace qm {

std::size_t bounded_length(const char* s, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && s[n] != '\0') ++n;
    return n;
}

std::size_t bounded_copy(char* dst, const char* src, std::size_t capacity) {
    std::size_t n = 0;
    while (n + 1 < capacity && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}

std::size_t directory_length(const char* path, std::size_t limit) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < limit && path[i] != '\0'; ++i)
        if (path[i] == '/') length = i + 1;
    return length;
}

namespace {
// In unsigned arithmetic, so that no byte needs widening with its sign.
std::uint32_t ascii_lower(char c) {
    const std::uint32_t u = static_cast<unsigned char>(c);
    return u - 'A' < 26 ? u - 'A' + 'a' : u;
}
} // namespace

bool ascii_equal_nocase(const char* a, const char* b, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

char* format_unsigned(char* out, std::uint32_t value, std::uint32_t base) {
    // The digits come lowest first: counted, then written from the end back.
    std::size_t n = 1;
    for (std::uint32_t rest = value / base; rest != 0; rest /= base) ++n;
    char* digit = out + n;
    *digit = '\0';
    do {
        *--digit = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return out + n;
}

char* format_decimal(char* out, std::int32_t value) {
    // The magnitude in unsigned arithmetic, so that -2147483648 needs no signed negation.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    return format_unsigned(out, magnitude, 10);
}

} // namespace qm
