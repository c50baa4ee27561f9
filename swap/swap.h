// Disc switching: the extension's record, the freeze and thaw of the game's threads, and the
// disc switch itself.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr int THREAD_LIST_CAPACITY = 256;

// Thread ids as the platform lists them, with the count of valid ones.
struct ThreadList {
    SceUID ids[THREAD_LIST_CAPACITY];
    std::int32_t count;
};

// threads_freeze's mode that thaws; every other value freezes.
inline constexpr std::int32_t THREADS_THAW = 1;
inline constexpr std::int32_t THREADS_FREEZE = 0;

// The UMD request of modes 2 and 4.
inline constexpr int UMD_REQUEST_OUTPUT_SIZE = 4096;

extern "C" {

// The extension's configuration record, filled once at module start.
extern struct ExtensionConfig ExtensionConfig;

// The threads that existed at module start: never frozen. Taken once, never refreshed.
extern ThreadList BootThreadList;
// The threads of the freeze or thaw in progress.
extern ThreadList CurrentThreadList;

int threads_snapshot(void);
void threads_freeze(std::int32_t mode);

void disc_switch(const char* name);
std::uint32_t syscon_read_clock(void);

} // extern "C"
