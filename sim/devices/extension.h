// The firmware extension: its configuration record, the path of the image it reports, and the
// image it serves as the UMD disc, with the UMD driver of its mode.
//
// The mode comes from the record by the same rule the plug-in applies. The drivers of modes 2
// to 4 take the recorded path up on their own: modes 2 and 4 after a well-formed UMD request to
// their device ("UMD:" and "umd:"), mode 3 after the handheld has slept and woken. Modes 0 and
// 1 serve only what is mounted through the extension.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/records.h"
#include "sim/devices/disc_image.h"
#include "sim/devices/handheld_memory.h"

namespace sim {

class MemoryStick;

inline constexpr std::size_t kConfigSize = sizeof(ExtensionConfig);

// The UMD mode the record selects.
int extension_mode(const std::uint8_t* record);
// Writes `mode` where the record's layout (told by its first word) keeps it, so that
// extension_mode gives `mode` back; the rest of the record is left as it is.
void set_extension_mode(std::uint8_t* record, int mode);
// The name the UMD driver of a mode goes by, as the menu shows it; null outside 0 to 4.
const char* extension_driver_name(int mode);

// The UMD request that makes a driver take up the recorded path: its command, its input
// words and the lengths of both areas.
inline constexpr std::uint32_t kUmdRemountCommand = 0x01E380C0;
inline constexpr std::uint32_t kUmdRemountWord2 = 0x01FFFFFF, kUmdRemountWord4 = 2048,
                               kUmdRemountWord6 = 0;
inline constexpr int kUmdRequestLength = 32, kUmdOutputLength = 4096;

class Extension {
public:
    // `mount`: the image served and reported at boot; `path`: the path reported when it must
    // differ from it.
    Extension(const std::array<std::uint8_t, kConfigSize>& config,
              std::optional<std::string> mount, std::optional<std::string> path,
              MemoryStick& stick);

    // sctrlSEGetConfig: the whole record.
    void get_config(ExtensionConfig* out) const;
    int mode() const { return mode_; }

    // extension_get_image_path: the reported path, NUL-terminated, held by the extension in the
    // handheld's memory, as the module is handed it.
    char* reported_path();
    const std::string& reported() const { return reported_; }
    // extension_set_image_path.
    void set_reported_path(std::string_view path) { reported_.assign(path); }

    // The image served; nullopt when none is.
    const std::optional<std::string>& mounted() const { return mounted_; }
    // sctrlSEMountUmdFromFile, sctrlSEUmountUmd, sctrlSESetDiscOut.
    void mount(std::string_view path);
    void unmount();
    void set_disc_out(bool out);
    bool disc_out() const { return disc_out_; }

    // The device of the mode's UMD driver that answers the remount request, or null.
    const char* driver_device() const;
    // sceIoDevctl on a UMD device: 0 when the mode's driver took the recorded path up, or the
    // error of a request it does not take.
    int umd_request(std::string_view device, std::uint32_t cmd, const void* in, int inlen,
                    const void* out, int outlen);
    // The handheld slept and woke: mode 3's driver takes the recorded path up.
    void woke();

    // For the game: changes whenever what is served changes.
    std::uint64_t generation() const { return generation_; }
    // Whether a disc is served at all (mounted and not taken out).
    bool serving() const { return mounted_.has_value() && !disc_out_; }
    // Reads sector `lba` of the disc served, a compressed image's inflated: 0, or a negative
    // error code with why in `*why` when one is given.
    int read_sector(std::uint32_t lba, std::uint8_t* data, std::string* why = nullptr);
    // What the disc served says of itself at sector 16, as a game reads it; nothing served is
    // no disc, "no disc served".
    DiscImage disc();

private:
    void serve_recorded();
    // The served image's file, read through the stick.
    ImageRead served_file();
    // What is served changed: the game reads it again, the trace tells it.
    void changed();

    std::array<std::uint8_t, kConfigSize> config_;
    int mode_;
    std::string reported_;
    HandheldBuffer reported_memory_;
    std::optional<std::string> mounted_;
    bool disc_out_ = false;
    std::uint64_t generation_ = 0;
    MemoryStick& stick_;
};

} // namespace sim
