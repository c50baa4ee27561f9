// Host memory at the handheld's own addresses: each piece lies in the handheld's main memory as
// the plug-in tests it, pieces never overlap, and a piece given back is taken again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/memory.h"
#include "sim/devices/handheld_memory.h"

namespace {

bool holds_all(const char* p, std::size_t n) { return handheld_memory_holds(p) && handheld_memory_holds(p + n - 1); }

TEST(HandheldMemory, PiecesLieInTheHandheldsMemoryApartAndAreTakenAgain) {
    sim::HandheldBuffer a, b;
    char* pa = a.reserve(16);
    char* pb = b.reserve(10000);
    ASSERT_TRUE(holds_all(pa, 16));
    ASSERT_TRUE(holds_all(pb, 10000));
    EXPECT_TRUE(pa + 16 <= pb || pb + 10000 <= pa);
    std::memset(pb, 'x', 10000);
    EXPECT_EQ(pa[0], 0);

    // Room it has already: the same piece, its bytes kept; more: another piece, zero.
    std::memcpy(pa, "ms0:/ISO/a.iso", 15);
    EXPECT_EQ(a.reserve(4000), pa);
    EXPECT_STREQ(pa, "ms0:/ISO/a.iso");
    char* grown = a.reserve(70000);
    ASSERT_TRUE(holds_all(grown, 70000));
    EXPECT_EQ(grown[69999], 0);
    EXPECT_TRUE(grown + 70000 <= pb || pb + 10000 <= grown);

    // Given back, zeroed, and the first free piece of its size again.
    char* first = nullptr;
    {
        auto c = std::make_unique<sim::HandheldBuffer>();
        first = c->reserve(100);
        std::memset(first, 'y', 100);
    }
    sim::HandheldBuffer d;
    EXPECT_EQ(d.reserve(100), first);
    EXPECT_EQ(first[0], 0);
}

} // namespace
