// The one list of every platform operation the game calls: a user-mode program, so the user
// libraries, with their stub flags word (attribute 0x4001, version 0). As the plug-in's list of
// platform/operations.h, it is data: the game's imports are written and checked from it.
//
// X(library, stub_flags, name, nid)
#pragma once

#define QM_GAME_OPERATIONS(X)                                              \
    X(ThreadManForUser, 0x40010000, sceKernelCreateThread, 0x446D8DE6)   \
    X(ThreadManForUser, 0x40010000, sceKernelStartThread, 0xF475845D)    \
    X(ThreadManForUser, 0x40010000, sceKernelDelayThread, 0xCEADEB47)    \
    X(ThreadManForUser, 0x40010000, sceKernelSleepThread, 0x9ACE131E)    \
    X(sceDisplay, 0x40010000, sceDisplaySetMode, 0x0E20F177)             \
    X(sceDisplay, 0x40010000, sceDisplaySetFrameBuf, 0x289D82FE)         \
    X(sceDisplay, 0x40010000, sceDisplayWaitVblankStart, 0x984C27E7)     \
    X(IoFileMgrForUser, 0x40010000, sceIoOpen, 0x109F50BC)               \
    X(IoFileMgrForUser, 0x40010000, sceIoRead, 0x6A638D83)               \
    X(IoFileMgrForUser, 0x40010000, sceIoLseek32, 0x68963324)            \
    X(IoFileMgrForUser, 0x40010000, sceIoClose, 0x810C4BC3)
