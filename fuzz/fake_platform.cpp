#include "fuzz/fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

void fake_reset() {
    fake_file = FakeFile{};
    fake_listing = FakeListing{};
}

namespace {

constexpr SceUID FILE_HANDLE = 3;

[[noreturn]] void unexpected(const char* operation) {
    std::fprintf(stderr, "fuzz harness: the code under test called %s, which it does not model\n",
                 operation);
    std::abort();
}

} // namespace
} // namespace fuzz

using fuzz::fake_file;
using fuzz::fake_listing;
using fuzz::unexpected;

extern "C" {

SceUID sceIoOpen(const char*, int, SceMode) {
    ++fake_file.opens;
    fake_file.position = 0;
    return fuzz::FILE_HANDLE;
}

int sceIoRead(SceUID fd, void* data, SceSize size) {
    ++fake_file.reads;
    if (fd != fuzz::FILE_HANDLE) return -1;
    if (fake_file.position < 0 || static_cast<std::size_t>(fake_file.position) >= fake_file.size)
        return 0;
    std::size_t n = fake_file.size - static_cast<std::size_t>(fake_file.position);
    if (n > size) n = size;
    std::memcpy(data, fake_file.data + fake_file.position, n);
    fake_file.position += static_cast<std::int64_t>(n);
    return static_cast<int>(n);
}

SceOff sceIoLseek(SceUID, SceOff offset, int whence) {
    ++fake_file.seeks;
    if (whence != PSP_SEEK_CUR) unexpected("sceIoLseek with a whence other than 1");
    fake_file.position += offset;
    return fake_file.position;
}

int sceIoClose(SceUID) {
    ++fake_file.closes;
    return 0;
}

SceUID sceIoDopen(const char*) {
    ++fake_listing.opens;
    return fake_listing.open_result;
}

int sceIoDread(SceUID fd, SceIoDirent* dir) {
    fuzz::FakeListing& l = fake_listing;
    ++l.reads;
    if (fd != l.open_result) ++l.foreign_handles;
    if (l.delivered > l.count) {
        ++l.reads_past_end;
        return l.end_result;
    }
    if (l.delivered == l.count) {
        ++l.delivered;
        return l.end_result;
    }
    const fuzz::FakeEntry& e = l.entries[l.delivered++];
    dir->d_stat.st_attr = e.attr;
    std::memcpy(dir->d_name, e.name, e.name_size);
    if (e.name_size < sizeof dir->d_name) dir->d_name[e.name_size] = '\0';
    return 1;
}

int sceIoDclose(SceUID fd) {
    ++fake_listing.closes;
    if (fd != fake_listing.open_result) ++fake_listing.foreign_handles;
    return 0;
}

SceUID sceKernelCreateThread(const char*, SceKernelThreadEntry, int, int, SceUInt,
                             SceKernelThreadOptParam*) {
    unexpected("sceKernelCreateThread");
}
int sceKernelStartThread(SceUID, SceSize, void*) { unexpected("sceKernelStartThread"); }
int sceKernelDelayThread(SceUInt) { unexpected("sceKernelDelayThread"); }
int sceKernelGetThreadId(void) { unexpected("sceKernelGetThreadId"); }
int sceKernelGetThreadmanIdList(int, SceUID*, int, int*) {
    unexpected("sceKernelGetThreadmanIdList");
}
int sceKernelSuspendThread(SceUID) { unexpected("sceKernelSuspendThread"); }
int sceKernelResumeThread(SceUID) { unexpected("sceKernelResumeThread"); }
int sceCtrlPeekBufferPositive(SceCtrlData*, int) { unexpected("sceCtrlPeekBufferPositive"); }
int sceIoDevctl(const char*, unsigned int, void*, int, void*, int) { unexpected("sceIoDevctl"); }
int sceDisplayWaitVblankStart(void) { unexpected("sceDisplayWaitVblankStart"); }
int sceDisplayGetMode(int*, int*, int*) { unexpected("sceDisplayGetMode"); }
int sceDisplayGetFrameBuf(void**, int*, int*, int) { unexpected("sceDisplayGetFrameBuf"); }
void sceKernelDcacheWritebackAll(void) { unexpected("sceKernelDcacheWritebackAll"); }
int sceSysconReadAlarm(std::uint32_t*) { unexpected("sceSysconReadAlarm"); }
int sceSysconWriteAlarm(std::uint32_t) { unexpected("sceSysconWriteAlarm"); }
int sceSysconReadClock(std::uint32_t*) { unexpected("sceSysconReadClock"); }
int scePowerRequestSuspend(void) { unexpected("scePowerRequestSuspend"); }
int sceUmdSetDriveStatus(int) { unexpected("sceUmdSetDriveStatus"); }
int sctrlSEGetConfig(ExtensionConfig*) { unexpected("sctrlSEGetConfig"); }
char* extension_get_image_path(void) { unexpected("extension_get_image_path"); }
int sctrlSEUmountUmd(void) { unexpected("sctrlSEUmountUmd"); }
int sctrlSESetDiscOut(int) { unexpected("sctrlSESetDiscOut"); }
int sctrlSEMountUmdFromFile(char*, int, int) { unexpected("sctrlSEMountUmdFromFile"); }
int extension_set_image_path(const char*) { unexpected("extension_set_image_path"); }

} // extern "C"
