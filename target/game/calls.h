// Every platform operation the game calls (operations.h lists them with their libraries and
// NIDs), with C linkage and the parameter lists of the platform's user libraries.
#pragma once

#include "platform/types.h"

extern "C" {

// ThreadManForUser
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority, int stackSize,
                             SceUInt attr, SceKernelThreadOptParam* option);
int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp);
int sceKernelDelayThread(SceUInt delay);
int sceKernelSleepThread(void);

// sceDisplay
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* topaddr, int bufferwidth, int pixelformat, int sync);
int sceDisplayWaitVblankStart(void);

// IoFileMgrForUser
SceUID sceIoOpen(const char* file, int flags, SceMode mode);
int sceIoRead(SceUID fd, void* data, SceSize size);
int sceIoLseek32(SceUID fd, int offset, int whence);
int sceIoClose(SceUID fd);

} // extern "C"
