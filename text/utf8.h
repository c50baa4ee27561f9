// UTF-8 text to the renderer's 16-bit code units.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Converts up to the text's zero byte, one unit per character or malformed sequence (0xFFFD),
// and ends the units with a zero unit. `units` must have room for all of them. Returns 0.
int utf8_to_ucs2(const char* text, std::uint16_t* units);

// The same, but writes at most capacity - 1 units before the zero unit (capacity at least 1),
// and returns the number of units written before it.
std::size_t utf8_to_ucs2_bounded(const char* text, std::uint16_t* units, std::size_t capacity);

} // extern "C"
