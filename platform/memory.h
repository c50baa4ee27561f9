// What the handheld's main memory is, as its CPU addresses it: the one test of whether a value
// handed to the plug-in as an address is one, so that the handheld build and the host build
// decide it alike (on the host the simulator keeps what it hands out at these addresses).
#pragma once

#include <cstdint>

// Main memory starts at 0x08000000: 32 MiB on the first model, 64 MiB on the later ones.
inline constexpr std::uint32_t HANDHELD_RAM_BASE = 0x08000000;
inline constexpr std::uint32_t HANDHELD_RAM_SIZE = 0x04000000;

// Whether `p` addresses the handheld's main memory through one of the segments that map it:
// the user's (0x0...), its uncached mirror (0x4...), and the kernel's cached (0x8...) and
// uncached (0xA...) mirrors. Null, an error code handed back in its place (0x8002013A) and any
// address of the host's own are none.
inline bool handheld_memory_holds(const void* p) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p);
    if (static_cast<std::uint64_t>(address) >> 32 != 0) return false;
    const std::uint32_t a = static_cast<std::uint32_t>(address);
    constexpr std::uint32_t kSegments = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 5; // by the top three bits
    return ((kSegments >> (a >> 29)) & 1u) != 0 && (a & 0x1FFFFFFFu) - HANDHELD_RAM_BASE < HANDHELD_RAM_SIZE;
}
