// The one list of every platform and firmware-extension operation the plug-in calls.
//
// Each row: the library that exports it, that library's stub flags word, the operation's name
// and its NID (the 32-bit identifier the loader binds imports by). The list is data: the
// simulator builds its exported-symbol list and its fault table from it, and the handheld build
// checks the module's undefined symbols and writes its import stubs from it.
//
// X(library, stub_flags, name, nid)
#pragma once

#define QM_PLATFORM_OPERATIONS(X)                                               \
    X(ThreadManForKernel, 0x00010000, sceKernelCreateThread, 0x446D8DE6)       \
    X(ThreadManForKernel, 0x00010000, sceKernelStartThread, 0xF475845D)        \
    X(ThreadManForKernel, 0x00010000, sceKernelDelayThread, 0xCEADEB47)        \
    X(ThreadManForKernel, 0x00010000, sceKernelGetThreadId, 0x293B45B8)        \
    X(ThreadManForKernel, 0x00010000, sceKernelGetThreadmanIdList, 0x94416130) \
    X(ThreadManForKernel, 0x00010000, sceKernelSuspendThread, 0x9944F31F)      \
    X(ThreadManForKernel, 0x00010000, sceKernelResumeThread, 0x75156E8F)       \
    X(sceCtrl_driver, 0x00010000, sceCtrlPeekBufferPositive, 0x3A622550)       \
    X(IoFileMgrForKernel, 0x00010000, sceIoOpen, 0x109F50BC)                   \
    X(IoFileMgrForKernel, 0x00010000, sceIoRead, 0x6A638D83)                   \
    X(IoFileMgrForKernel, 0x00010000, sceIoLseek, 0x27EB27B8)                  \
    X(IoFileMgrForKernel, 0x00010000, sceIoClose, 0x810C4BC3)                  \
    X(IoFileMgrForKernel, 0x00010000, sceIoDopen, 0xB29DDF9C)                  \
    X(IoFileMgrForKernel, 0x00010000, sceIoDread, 0xE3EB004C)                  \
    X(IoFileMgrForKernel, 0x00010000, sceIoDclose, 0xEB092469)                 \
    X(IoFileMgrForKernel, 0x00010000, sceIoDevctl, 0x54F5FB11)                 \
    X(sceDisplay_driver, 0x00010000, sceDisplayWaitVblankStart, 0x984C27E7)    \
    X(sceDisplay_driver, 0x00010000, sceDisplayGetMode, 0xDEA197D4)            \
    X(sceDisplay_driver, 0x00010000, sceDisplayGetFrameBuf, 0xEEDA2E54)        \
    X(UtilsForKernel, 0x00090000, sceKernelDcacheWritebackAll, 0x79D1C3FA)     \
    X(sceSyscon_driver, 0x00010000, sceSysconReadAlarm, 0x7A805EE4)            \
    X(sceSyscon_driver, 0x00010000, sceSysconWriteAlarm, 0x6C911742)           \
    X(sceSyscon_driver, 0x00010000, sceSysconReadClock, 0xC4D66C1D)            \
    X(scePower_driver, 0x00010000, scePowerRequestSuspend, 0xAC32C9CC)         \
    X(sceUmd, 0x00090000, sceUmdSetDriveStatus, 0x230666E3)                    \
    X(SystemCtrlForKernel, 0x00010000, sctrlSEGetConfig, 0x16C3B7EE)           \
    X(SystemCtrlForKernel, 0x00010000, extension_get_image_path, 0xAC56B90B)   \
    X(SystemCtrlForKernel, 0x00010000, sctrlSEUmountUmd, 0x512E0CD8)           \
    X(SystemCtrlForKernel, 0x00010000, sctrlSESetDiscOut, 0xFFEFA034)          \
    X(SystemCtrlForKernel, 0x00010000, sctrlSEMountUmdFromFile, 0x85B520C6)    \
    X(SystemCtrlForKernel, 0x00010000, extension_set_image_path, 0xB64186D0)

// The module's own exports, by the system library entry.
#define QM_MODULE_EXPORT_NID_MODULE_START 0xD632ACDBu
#define QM_MODULE_EXPORT_NID_MODULE_INFO 0xF01D73A7u
