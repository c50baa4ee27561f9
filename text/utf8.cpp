// UTF-8 decoding into 16-bit code units, without surrogate pairs.
#include "text/utf8.h"

#include <limits>

namespace {

constexpr std::uint16_t REPLACEMENT = 0xFFFD;

} // namespace

extern "C" {

std::size_t utf8_to_ucs2_bounded(const char* text, std::uint16_t* units, std::size_t capacity) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    while (*p != 0 && n + 1 < capacity) {
        const unsigned b = *p++;
        if (b < 0x80) {
            units[n++] = static_cast<std::uint16_t>(b);
            continue;
        }
        // A stray continuation byte, a lead of an overlong two-byte form, or a lead beyond
        // U+10FFFF is malformed at once; a lead of 2, 3 or 4 bytes wants 1, 2 or 3 more.
        std::uint32_t value = REPLACEMENT;
        if (b >= 0xC2 && b <= 0xF4) {
            unsigned follow = 1u + (b >= 0xE0) + (b >= 0xF0);
            value = b & (0x3Fu >> follow);
            // A byte that is not a continuation starts the next character (a zero ends the
            // text), so it is not consumed.
            for (; follow != 0 && *p >= 0x80 && *p <= 0xBF; --follow)
                value = value * 64 + (*p++ & 0x3F);
            if (follow != 0 || value >= 0x10000) value = REPLACEMENT;
        }
        units[n++] = static_cast<std::uint16_t>(value);
    }
    units[n] = 0;
    return n;
}

int utf8_to_ucs2(const char* text, std::uint16_t* units) {
    utf8_to_ucs2_bounded(text, units, std::numeric_limits<std::size_t>::max());
    return 0;
}

} // extern "C"
