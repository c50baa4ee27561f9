// Host memory at addresses of the handheld's main memory: what the simulator hands module code
// as the handheld's own memory (the firmware extension's path) must lie where the plug-in's
// test of such an address (platform/memory.h) finds it, on the host as on the handheld. A range
// of it is mapped once, at its own address, into the process: plain memory, so the sanitizers
// and the emulated CPU's host side read it as any other.
#pragma once

#include <cstddef>

namespace sim {

// One piece of that range, owned: empty until reserved, given back when destroyed. Pieces come
// from one range shared by every boot of the process, each boot's thread taking its own.
class HandheldBuffer {
public:
    HandheldBuffer() = default;
    ~HandheldBuffer();
    HandheldBuffer(const HandheldBuffer&) = delete;
    HandheldBuffer& operator=(const HandheldBuffer&) = delete;

    // At least `size` bytes, zero unless kept from before; what the buffer held is kept only
    // when it already had the room.
    char* reserve(std::size_t size);
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    std::size_t pages_ = 0;
};

} // namespace sim
