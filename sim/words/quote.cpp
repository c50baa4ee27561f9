#include "sim/words/quote.h"

#include <cstdio>

namespace sim {

std::string printable(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

std::string quoted(std::string_view bytes) {
    std::string q = "'";
    q += printable(bytes);
    q += '\'';
    return q;
}

} // namespace sim
