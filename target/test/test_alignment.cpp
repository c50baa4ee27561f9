// The unit tests run under qemu-mipsel to meet the handheld's rule that a misaligned word
// access faults. This holds the emulator to it: built as plug-in code is, a word read at an odd
// address must stop the program, and the same read at a word boundary must not.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" std::uint32_t read_word(const void* p);

namespace {

TEST(AlignmentDeathTest, MisalignedWordReadStopsTheProgram) {
    alignas(4) static const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(read_word(bytes + 4), 0x08070605u);
    EXPECT_DEATH(read_word(bytes + 1), "");
}

} // namespace
