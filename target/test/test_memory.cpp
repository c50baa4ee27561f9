// The module's memcpy and memset, on the target's CPU: every alignment of both ends and every
// short length, so that the word path and the byte paths meet at each boundary. An unaligned
// word access would end the program with a bus error here, as it faults on the handheld.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

extern "C" void* memcpy(void* dst, const void* src, std::size_t n);
extern "C" void* memset(void* dst, int value, std::size_t n);

namespace {

constexpr std::size_t kArea = 64;

// Calls through volatile pointers, so that the compiler emits real calls of the module's
// helpers instead of expanding them in place.
void* (*volatile copy)(void*, const void*, std::size_t) = memcpy;
void* (*volatile fill)(void*, int, std::size_t) = memset;

TEST(Memory, CopyMovesExactlyTheBytesAtEveryAlignment) {
    alignas(4) std::uint8_t src[kArea], dst[kArea];
    for (std::size_t i = 0; i < kArea; ++i) src[i] = std::uint8_t(i * 7 + 1);
    for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t d = 0; d < 4; ++d)
            for (std::size_t n = 0; n <= 21; ++n) {
                for (auto& b : dst) b = 0xEE;
                EXPECT_EQ(copy(dst + d, src + s, n), dst + d);
                for (std::size_t i = 0; i < kArea; ++i) {
                    const bool inside = i >= d && i < d + n;
                    ASSERT_EQ(dst[i], inside ? src[s + i - d] : 0xEE)
                        << "src+" << s << " dst+" << d << " n=" << n << " byte " << i;
                }
            }
}

TEST(Memory, FillStoresTheLowByteAtEveryAlignment) {
    alignas(4) std::uint8_t dst[kArea];
    for (std::size_t d = 0; d < 4; ++d)
        for (std::size_t n = 0; n <= 21; ++n) {
            for (auto& b : dst) b = 0xEE;
            EXPECT_EQ(fill(dst + d, 0x1A5, n), dst + d); // only the low byte, 0xA5, counts
            for (std::size_t i = 0; i < kArea; ++i)
                ASSERT_EQ(dst[i], i >= d && i < d + n ? 0xA5 : 0xEE)
                    << "dst+" << d << " n=" << n << " byte " << i;
        }
}

} // namespace
