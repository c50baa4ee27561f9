// Every platform and firmware-extension operation the plug-in calls, declared once, with C
// linkage and the parameter lists the plug-in relies on. On the handheld they are imported by
// NID (operations.h); on the host the simulated handheld defines them.
#pragma once

#include "buttons.h"
#include "records.h"
#include "types.h"

extern "C" {

// ThreadManForKernel
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option);
int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp);
int sceKernelDelayThread(SceUInt delay);
int sceKernelGetThreadId(void);
int sceKernelGetThreadmanIdList(int type, SceUID* readbuf, int readbufsize, int* idcount);
int sceKernelSuspendThread(SceUID thid);
int sceKernelResumeThread(SceUID thid);

// sceCtrl_driver
int sceCtrlPeekBufferPositive(SceCtrlData* pad_data, int count);

// IoFileMgrForKernel
SceUID sceIoOpen(const char* file, int flags, SceMode mode);
int sceIoRead(SceUID fd, void* data, SceSize size);
SceOff sceIoLseek(SceUID fd, SceOff offset, int whence);
int sceIoClose(SceUID fd);
SceUID sceIoDopen(const char* dirname);
int sceIoDread(SceUID fd, SceIoDirent* dir);
int sceIoDclose(SceUID fd);
int sceIoDevctl(const char* dev, unsigned int cmd, void* indata, int inlen, void* outdata,
                int outlen);

// sceDisplay_driver
int sceDisplayWaitVblankStart(void);
int sceDisplayGetMode(int* pmode, int* pwidth, int* pheight);
int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat, int sync);

// UtilsForKernel
void sceKernelDcacheWritebackAll(void);

// sceSyscon_driver
int sceSysconReadAlarm(std::uint32_t* alarm);
int sceSysconWriteAlarm(std::uint32_t alarm);
int sceSysconReadClock(std::uint32_t* clock);

// scePower_driver
int scePowerRequestSuspend(void);

// sceUmd
int sceUmdSetDriveStatus(int state);

// SystemCtrlForKernel, the firmware extension
int sctrlSEGetConfig(ExtensionConfig* config);
char* extension_get_image_path(void);
int sctrlSEUmountUmd(void);
int sctrlSESetDiscOut(int out);
int sctrlSEMountUmdFromFile(char* file, int noumd, int isofs);
int extension_set_image_path(const char* path);

} // extern "C"

// Values the plug-in passes.
enum : int {
    PSP_O_RDONLY = 0x0001,
    PSP_SEEK_CUR = 1,
    SCE_KERNEL_TMID_Thread = 1,
    PSP_UMD_NOT_PRESENT = 1,
};

// The UMD device request that makes the driver take up the recorded image.
inline constexpr unsigned int UMD_DEVCTL_REMOUNT = 0x01E380C0;
