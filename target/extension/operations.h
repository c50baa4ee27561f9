// The one list of every platform operation the firmware extension's stand-in calls: a kernel
// module, so the kernel libraries, with the flags words of platform/operations.h. What it
// exports, SystemCtrlForKernel, is the plug-in's list's own rows of that library.
//
// X(library, stub_flags, name, nid)
#pragma once

#define QM_EXTENSION_OPERATIONS(X)                                          \
    X(IoFileMgrForKernel, 0x00010000, sceIoOpen, 0x109F50BC)               \
    X(IoFileMgrForKernel, 0x00010000, sceIoRead, 0x6A638D83)               \
    X(IoFileMgrForKernel, 0x00010000, sceIoWrite, 0x42EC03AC)              \
    X(IoFileMgrForKernel, 0x00010000, sceIoClose, 0x810C4BC3)              \
    X(ModuleMgrForKernel, 0x00010000, sceKernelLoadModule, 0x977DE386)     \
    X(ModuleMgrForKernel, 0x00010000, sceKernelStartModule, 0x50F0C1EC)
