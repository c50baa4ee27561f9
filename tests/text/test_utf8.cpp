// UTF-8 to code units: well-formed text, every kind of malformed sequence, and the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

std::vector<std::uint16_t> convert(const std::string& text) {
    // Room for one unit per byte and the zero; a marker behind shows how far it wrote.
    std::vector<std::uint16_t> units(text.size() + 2, 0xBEEF);
    EXPECT_EQ(utf8_to_ucs2(text.c_str(), units.data()), 0);
    std::size_t end = 0;
    while (end < units.size() && units[end] != 0) ++end;
    EXPECT_LT(end, units.size());
    return std::vector<std::uint16_t>(units.begin(), units.begin() + static_cast<long>(end));
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint16_t> units;
};

TEST(Utf8ToUcs2, Cases) {
    const Utf8Case cases[] = {
        {"ascii", "AB\n\r", {'A', 'B', 10, 13}},
        {"empty", "", {}},
        {"two-byte", "\xC3\xA9", {0xE9}},
        {"three-byte", "\xEF\xBD\xB1", {0xFF71}},
        {"four-byte is outside 16 bits", "\xF0\x9F\x98\x80" "A", {0xFFFD, 'A'}},
        {"stray continuation", "\x80" "A", {0xFFFD, 'A'}},
        {"overlong two-byte lead", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"lead above F4", "\xF5\x80", {0xFFFD, 0xFFFD}},
        {"FF", "\xFF" "B", {0xFFFD, 'B'}},
        {"E3 41: the bad byte starts the next character", "\xE3\x41", {0xFFFD, 0x41}},
        {"cut inside a sequence by a new lead", "\xE3\x81\xC3\xA9", {0xFFFD, 0xE9}},
        {"truncated at the end", "A\xC3", {'A', 0xFFFD}},
        {"truncated three-byte at the end", "\xE3\x81", {0xFFFD}},
        {"surrogate code point passes", "\xED\xA0\x80", {0xD800}},
        {"overlong three-byte slash passes", "\xE0\x80\xAF", {0x2F}},
        {"F4 90 is above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD}},
        {"highest 16-bit", "\xEF\xBF\xBF", {0xFFFF}},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(convert(c.bytes), c.units) << c.name;
}

TEST(Utf8ToUcs2, OverlongZeroYieldsAZeroUnitInTheMiddle) {
    std::uint16_t units[8];
    for (auto& u : units) u = 0xBEEF;
    utf8_to_ucs2("A\xE0\x80\x80" "B", units);
    EXPECT_EQ(units[0], 'A');
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(units[2], 'B');
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(units[4], 0xBEEF);
}

TEST(Utf8ToUcs2, NothingReadPastTheTerminatingZero) {
    // The zero in place of the continuation ends the text; the bytes behind it are not read
    // as part of it.
    const char text[] = {'\xC3', '\0', 'Z', 'Z'};
    std::uint16_t units[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    utf8_to_ucs2(text, units);
    EXPECT_EQ(units[0], 0xFFFD);
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(units[2], 0xBEEF);
}

TEST(Utf8ToUcs2Bounded, StopsAtCapacityWithTheZero) {
    std::uint16_t units[6];
    for (auto& u : units) u = 0xBEEF;
    EXPECT_EQ(utf8_to_ucs2_bounded("ABCDEFG", units, 4), 3u);
    EXPECT_EQ(units[2], 'C');
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(units[4], 0xBEEF);
    EXPECT_EQ(utf8_to_ucs2_bounded("\xC3\xA9\xC3\xA9", units, 2), 1u);
    EXPECT_EQ(units[0], 0xE9);
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(utf8_to_ucs2_bounded("AB", units, 1), 0u);
    EXPECT_EQ(units[0], 0);
}

} // namespace
