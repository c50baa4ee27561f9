// Module start, the watcher thread and the state they share with the rest of the plug-in.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "shared/state.h"

extern "C" {

// 0 while the watcher keeps running; module_stop sets it, the watcher reads it afresh at every
// test of its loop.
extern volatile std::int32_t stop_flag;

// The module information record (module_info.cpp); the watcher thread bears its name.
extern const SceModuleInfo module_info;

int module_start(SceSize args, void* argp);
int module_stop(void);
int watcher_thread(SceSize args, void* argp);

} // extern "C"

// The module's threads and the pacing of the poll loop.
inline constexpr int WATCHER_PRIORITY = 32;
inline constexpr int WATCHER_STACK_SIZE = 8192;
inline constexpr SceUInt WATCHER_POLL_US = 50000;
