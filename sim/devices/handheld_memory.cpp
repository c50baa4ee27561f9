#include "sim/devices/handheld_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/memory.h"

namespace sim {

namespace {

// 16 MiB in the second half of the first model's 32 MiB: inside main memory on every model,
// and below the place the emulated CPU gives module images (0x08800000 on, in its own memory).
constexpr std::uintptr_t kRangeAddress = 0x09000000;
constexpr std::size_t kRangeSize = 16u << 20, kPage = 4096, kPages = kRangeSize / kPage;
static_assert(kRangeAddress >= HANDHELD_RAM_BASE && kRangeAddress + kRangeSize <= HANDHELD_RAM_BASE + HANDHELD_RAM_SIZE);

// Mapped once, at its own address, when a boot first takes a piece of it.
struct Range {
    Range() {
        void* want = reinterpret_cast<void*>(kRangeAddress);
        void* p = mmap(want, kRangeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != want) {
            std::fprintf(stderr,
                         "quillomaret-sim: this process cannot map the handheld's memory at 0x%08lx (%zu MiB): "
                         "something else of the host's lies there\n",
                         static_cast<unsigned long>(kRangeAddress), kRangeSize >> 20);
            std::abort();
        }
        base = static_cast<char*>(p);
    }
    std::mutex lock;
    char* base = nullptr;
    std::vector<bool> used = std::vector<bool>(kPages, false);
};

Range& range() {
    static Range r;
    return r;
}

// The `pages` at `data` are free again, their content dropped; under the range's lock.
void give_back(Range& r, char* data, std::size_t pages) {
    madvise(data, pages * kPage, MADV_DONTNEED);
    const std::size_t own = static_cast<std::size_t>(data - r.base) / kPage;
    for (std::size_t i = 0; i < pages; ++i) r.used[own + i] = false;
}

} // namespace

char* HandheldBuffer::reserve(std::size_t size) {
    const std::size_t pages = size == 0 ? 1 : (size + kPage - 1) / kPage;
    if (pages <= pages_) return data_;
    Range& r = range();
    std::lock_guard<std::mutex> hold(r.lock);
    for (std::size_t first = 0, run = 0; first + run < kPages;) {
        if (r.used[first + run]) {
            first += run + 1;
            run = 0;
        } else if (++run == pages) {
            if (data_) give_back(r, data_, pages_);
            for (std::size_t i = 0; i < pages; ++i) r.used[first + i] = true;
            data_ = r.base + first * kPage;
            pages_ = pages;
            return data_;
        }
    }
    std::fprintf(stderr, "quillomaret-sim: %zu bytes of the handheld's memory asked for, more than is left of %zu MiB\n",
                 size, kRangeSize >> 20);
    std::abort();
}

HandheldBuffer::~HandheldBuffer() {
    if (!data_) return;
    Range& r = range();
    std::lock_guard<std::mutex> hold(r.lock);
    give_back(r, data_, pages_);
}

} // namespace sim
