// The platform operations the extension's stand-in calls beyond those the plug-in declares in
// platform/platform.h (operations.h lists them all, with their libraries and NIDs).
#pragma once

#include "platform/types.h"

extern "C" {

// IoFileMgrForKernel
int sceIoWrite(SceUID fd, const void* data, SceSize size);

// ModuleMgrForKernel: a module loaded from a file, and started with a start argument block,
// the caller waiting for its start entry's result in *status.
SceUID sceKernelLoadModule(const char* path, int flags, void* option);
int sceKernelStartModule(SceUID modid, SceSize argsize, void* argp, int* status, void* option);

} // extern "C"
