#include "sim/trace/json_read.h"

#include <stdexcept>

namespace sim {

std::string json_bytes(const JsonLine& string) {
    const std::string& text = string.get_ref<const std::string&>();
    std::string bytes;
    bytes.reserve(text.size());
    // nlohmann has checked the UTF-8: U+0000 to U+007F is one byte, U+0080 to U+00FF the lead
    // byte 0xC2 or 0xC3 (the top two bits) and one continuation byte (the low six).
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(static_cast<char>(lead));
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            const auto low = static_cast<unsigned char>(text[++i]) & 0x3F;
            bytes.push_back(static_cast<char>((lead & 0x03) << 6 | low));
        } else {
            throw std::invalid_argument("JSON string with a character above U+00FF at byte " +
                                        std::to_string(i) + ": not a byte string");
        }
    }
    return bytes;
}

std::string json_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | byte >> 6));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

} // namespace sim
