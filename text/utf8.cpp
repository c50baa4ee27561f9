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
        std::uint32_t value;
        int follow;
        if (b < 0x80) {
            units[n++] = static_cast<std::uint16_t>(b);
            continue;
        } else if (b < 0xC2 || b > 0xF4) {
            // A stray continuation byte, a lead of an overlong two-byte form, or a lead
            // beyond U+10FFFF.
            units[n++] = REPLACEMENT;
            continue;
        } else if (b < 0xE0) {
            value = b & 0x1F;
            follow = 1;
        } else if (b < 0xF0) {
            value = b & 0x0F;
            follow = 2;
        } else {
            value = b & 0x07;
            follow = 3;
        }
        bool complete = true;
        for (; follow > 0; --follow) {
            if (*p < 0x80 || *p > 0xBF) {
                // Not a continuation: this byte starts the next character (a zero ends the
                // text), so it is not consumed.
                complete = false;
                break;
            }
            value = value * 64 + (*p++ & 0x3F);
        }
        units[n++] = complete && value < 0x10000 ? static_cast<std::uint16_t>(value) : REPLACEMENT;
    }
    units[n] = 0;
    return n;
}

int utf8_to_ucs2(const char* text, std::uint16_t* units) {
    utf8_to_ucs2_bounded(text, units, std::numeric_limits<std::size_t>::max());
    return 0;
}

} // extern "C"
