// A small kernel module that offers the firmware extension's library, as the extension's
// stand-in does: every operation of SystemCtrlForKernel defined here, exported by qm-prx.
#include "platform/platform.h"

namespace {
char path[256] = "ms0:/ISO/a.iso";
}

extern "C" {
int sctrlSEGetConfig(ExtensionConfig* config) { return config ? 0 : -1; }
char* extension_get_image_path(void) { return path; }
int sctrlSEUmountUmd(void) { return 0; }
int sctrlSESetDiscOut(int out) { return out; }
int sctrlSEMountUmdFromFile(char* file, int noumd, int isofs) { return file ? noumd + isofs : -1; }
#ifndef QM_FIXTURE_LACKS_ONE
int extension_set_image_path(const char* p) { return p ? 0 : -1; }
#endif
int module_start(SceSize, void*) {
    SceUID fd = sceIoOpen(path, PSP_O_RDONLY, 0);
    if (fd >= 0) sceIoClose(fd);
    return 0;
}
}
