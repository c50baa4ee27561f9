// Records the plug-in shares with the platform and the firmware extension. Their layouts are
// the platform's; the static_asserts pin every size and every offset the plug-in touches, so
// that the host and the handheld build read the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// One button sample.
struct SceCtrlData {
    std::uint32_t TimeStamp;
    std::uint32_t Buttons;
    std::uint8_t Lx;
    std::uint8_t Ly;
    std::uint8_t Rsrv[6];
};
static_assert(sizeof(SceCtrlData) == 16);
static_assert(offsetof(SceCtrlData, Buttons) == 4);
static_assert(offsetof(SceCtrlData, Lx) == 8 && offsetof(SceCtrlData, Ly) == 9);

struct ScePspDateTime {
    std::uint16_t year, month, day, hour, minute, second;
    std::uint32_t microsecond;
};
static_assert(sizeof(ScePspDateTime) == 16);

// File-type field of st_attr and its values.
enum : std::uint32_t {
    FIO_SO_IFMT = 0x0038,
    FIO_SO_IFLNK = 0x0008,
    FIO_SO_IFDIR = 0x0010,
    FIO_SO_IFREG = 0x0020,
    FIO_SO_IROTH = 0x0004,
    FIO_SO_IWOTH = 0x0002,
    FIO_SO_IXOTH = 0x0001,
};

struct SceIoStat {
    std::int32_t st_mode;
    std::uint32_t st_attr;
    std::int64_t st_size;
    // The platform names these st_ctime, st_atime, st_mtime; those are macros on POSIX hosts.
    ScePspDateTime sce_st_ctime;
    ScePspDateTime sce_st_atime;
    ScePspDateTime sce_st_mtime;
    std::uint32_t st_private[6];
};
static_assert(sizeof(SceIoStat) == 88);
static_assert(offsetof(SceIoStat, st_attr) == 4);

// One directory entry, as sceIoDread fills it.
struct SceIoDirent {
    SceIoStat d_stat;
    char d_name[256];
    std::uint32_t d_private; // a pointer on the handheld; never used by the plug-in
    std::int32_t dummy;
};
static_assert(sizeof(SceIoDirent) == 352);
static_assert(offsetof(SceIoDirent, d_stat) + offsetof(SceIoStat, st_attr) == 4);
static_assert(offsetof(SceIoDirent, d_name) == 88);

// The firmware extension's configuration record. Only three fields are known; the rest belongs
// to the extension.
struct ExtensionConfig {
    std::int32_t magic;          // tells the layout of the record
    std::int16_t umd_mode_short; // the UMD mode, in records whose magic is 0x4745455B or more
    std::uint8_t reserved0[22];
    std::int32_t umd_mode_word; // the UMD mode, in records whose magic is below 0x4745455B
    std::uint8_t reserved1[312];
};
static_assert(sizeof(ExtensionConfig) == 344);
static_assert(offsetof(ExtensionConfig, magic) == 0);
static_assert(offsetof(ExtensionConfig, umd_mode_short) == 4);
static_assert(offsetof(ExtensionConfig, umd_mode_word) == 28);

// Input record of the UMD device request: eight little-endian words.
struct UmdDevctlRequest {
    std::uint32_t word[8];
};
static_assert(sizeof(UmdDevctlRequest) == 32);

// The module information record the loader reads: attribute, version, name, then five words
// (gp and the bounds of the export and import tables) that the handheld's image format fills
// in and relocates.
struct SceModuleInfo {
    std::uint16_t modattribute;
    std::uint8_t modversion[2]; // minor, major
    char modname[28];
    std::uint32_t gp_value;
    std::uint32_t ent_top;
    std::uint32_t ent_end;
    std::uint32_t stub_top;
    std::uint32_t stub_end;
};
static_assert(sizeof(SceModuleInfo) == 52);
static_assert(offsetof(SceModuleInfo, modversion) == 2);
static_assert(offsetof(SceModuleInfo, modname) == 4);
static_assert(offsetof(SceModuleInfo, gp_value) == 32);

// Kernel-mode module attribute.
inline constexpr std::uint16_t PSP_MODULE_KERNEL = 0x1000;
