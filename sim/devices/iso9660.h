// Disc images: the smallest valid ISO 9660 volume that carries a volume label, and the reading
// of the label back from an image's primary volume descriptor.
//
// Layout of a written image, in 2048-byte sectors: 0-15 the system area (zero), 16 the primary
// volume descriptor, 17 the set terminator, 18 the type L path table, 19 the type M path
// table, 20 the root directory (only "." and ".."), then zero padding up to the size asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::uint32_t kSectorSize = 2048;
inline constexpr std::uint32_t kPrimaryDescriptorSector = 16;
// The size of an image with nothing but its label.
inline constexpr std::uint64_t kIsoImageSize = 21 * kSectorSize;
inline constexpr std::size_t kVolumeLabelMax = 32;

// The first kIsoImageSize bytes of an image with volume identifier `label` (1 to 32 bytes of
// printable ASCII, no blanks) whose volume is `size` bytes long (at least kIsoImageSize; 0 for
// exactly that); the rest of such a volume is zero bytes, so a file padded to `size` is the
// whole image. Sets `error` and returns nothing when the label or the size cannot be.
std::vector<std::uint8_t> iso9660_image(std::string_view label, std::uint64_t size,
                                        std::string& error);

// The volume label of an image whose primary volume descriptor is `sector` (the 2048 bytes of
// sector 16), trailing blanks and NULs removed; nullopt when the sector is not a primary volume
// descriptor.
std::optional<std::string> iso9660_label(const std::uint8_t* sector, std::size_t size);

} // namespace sim
