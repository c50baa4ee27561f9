// Scalar types of the platform's interfaces, as the plug-in sees them.
#pragma once

#include <cstdint>

using SceUID = std::int32_t;   // kernel object id; negative values are error codes
using SceSize = std::uint32_t; // byte count
using SceUInt = std::uint32_t;
using SceMode = std::int32_t;  // file permission bits
using SceOff = std::int64_t;   // file offset

// Entry of a kernel thread: the start argument block's size and the thread's copy of it.
using SceKernelThreadEntry = int (*)(SceSize args, void* argp);

// Option record of thread creation; the plug-in never passes one.
struct SceKernelThreadOptParam;
