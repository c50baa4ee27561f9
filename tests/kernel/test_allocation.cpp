// The kernel's path of a platform call makes no heap allocation when nothing reads the trace:
// an idle module's passes, counted by this program's own operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "sim/kernel/handheld.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
} // namespace

// Kept out of line: inlined, the compiler would see free() meet a pointer from operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Allocation, AnIdleModulesPassesAllocateNothingWhenNoOneReadsTheTrace) {
    sim::BootOptions o;
    o.module_file = FIXTURE_MODULE;
    o.module_path = "ms0:/fixture/idle";
    sim::Handheld h(o);
    h.trace().set_keep_lines(false);
    std::string error;
    ASSERT_TRUE(h.boot(error)) << error;
    // The boot allocates, and the first passes make the room the kernel's tables keep.
    h.run_until(1000000);
    std::uint64_t before = g_allocations.load();
    h.run_until(11000000); // 200 passes: a delay, then a call that does not block
    EXPECT_EQ(g_allocations.load() - before, 0u);
    EXPECT_EQ(h.kernel().now(), 11000000u);
}

} // namespace
